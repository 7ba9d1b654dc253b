# Sourced: gives the wine tests a display (Xvfb) and a wine server that knows it.
# Sets DISPLAY and an EXIT trap that stops both again.
sfx_display=${SFX_DISPLAY:-:87}
if [ ! -e "/tmp/.X11-unix/X${sfx_display#:}" ]; then
  Xvfb "$sfx_display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  sfx_xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${sfx_display#:}" ] && break; sleep 0.1; done
fi
export DISPLAY=$sfx_display
# A wine server started without this display would hand out windowless desktops.
wineserver -k >/dev/null 2>&1 || true
sfx_stop_display() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${sfx_xvfb_pid:-}" ] && kill "$sfx_xvfb_pid" 2>/dev/null || true
}
trap sfx_stop_display EXIT
