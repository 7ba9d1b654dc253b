// Takes no input and always returns 0, with no other effect.
int sfx_skeleton_probe() { return 0; }
