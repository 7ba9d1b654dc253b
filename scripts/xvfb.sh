# Sourced: gives the wine tests a display (Xvfb) and a wine server that knows it.
# Sets DISPLAY and an EXIT trap that stops both again.
sfx_display=${SFX_DISPLAY:-:87}
sfx_display_alive() { DISPLAY=$sfx_display xdotool getdisplaygeometry >/dev/null 2>&1; }
if ! sfx_display_alive; then
  # A server that was killed hard leaves its lock and socket behind, and Xvfb then
  # refuses the display number.
  rm -f "/tmp/.X${sfx_display#:}-lock" "/tmp/.X11-unix/X${sfx_display#:}"
  Xvfb "$sfx_display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  sfx_xvfb_pid=$!
  for _ in $(seq 50); do sfx_display_alive && break; sleep 0.1; done
  sfx_display_alive || echo "[test] warning: Xvfb on $sfx_display did not come up" >&2
fi
export DISPLAY=$sfx_display
# A wine server started without this display would hand out windowless desktops.
wineserver -k >/dev/null 2>&1 || true
sfx_stop_display() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${sfx_xvfb_pid:-}" ] && kill "$sfx_xvfb_pid" 2>/dev/null || true
}
trap sfx_stop_display EXIT
