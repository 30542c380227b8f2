# Sourced by the launch comparisons: start_display starts Xvfb (1920 x 1080)
# on a display number the server picks itself (-displayfd), so that no other
# program's display is taken, sets $display to it and stops the server when
# the script exits.
start_display() {
    display_file=$(mktemp) || exit 1
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -br -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    while [ ! -s "$display_file" ]; do
        if ! kill -0 $xvfb 2>/dev/null; then
            echo "Xvfb did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    display=$(cat "$display_file")
    rm -f "$display_file"
}
