# Sourced by the end-to-end scripts: the main window's caption, a temporary folder and the
# processes started, both cleaned up on exit, and a retry helper for what the X server shows late.
caption='TORVEX　Sampling Program'
# xdotool matches window names in the locale's character set and the captions are Japanese: in a
# shell without a UTF-8 locale (a fresh Debian, a login without LANG) no caption would match.
case "$(locale charmap 2>/dev/null)" in
    UTF-8) ;;
    *) export LC_ALL=C.UTF-8 ;;
esac

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# Up to $1 tenths of a second for the command that follows to succeed.
retry() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
