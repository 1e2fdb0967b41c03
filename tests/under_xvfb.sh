#!/bin/sh
# Runs a Windows program under Wine on a virtual X display. Wine's desktop
# keeps the display of the wineserver that started it, so a server running
# without one is waited out first, and this one is waited for at the end.
wineserver -w
exec xvfb-run -a -s "-screen 0 1920x1200x24" sh -c 'wine "$@"; s=$?; wineserver -w; exit $s' wine "$@"
