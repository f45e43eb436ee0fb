#!/bin/sh
# The batch tool runs from cron on servers without X, a desktop or D-Bus: none of their libraries may be
# among the ones it loads. usage: batch-libraries.sh PATH-TO-produtosverko-batch
set -u
tool="$1"
libs=$(ldd "$tool") || { echo "ldd failed on $tool"; exit 1; }
# The reading itself is checked: the engine's own libraries must show.
for needed in libQt6Core libQt6Sql libfbclient libxlsxwriter; do
    echo "$libs" | grep -q "$needed" || { echo "$tool: $needed missing from ldd's list:"; echo "$libs"; exit 1; }
done
found=$(echo "$libs" | grep -E 'libQt6(Widgets|Gui|DBus|OpenGL|XcbQpa)|libdbus-|libX[0-9A-Za-z]*\.so|libxcb|libxkbcommon|libEGL|libGL|libwayland')
if [ -n "$found" ]; then
    echo "$tool loads widget, display or D-Bus libraries:"
    echo "$found"
    exit 1
fi
echo "$tool: no widget, display or D-Bus library"
