# Shared by the stand-ins for Windows' own programs. Each call is appended to $TV_STANDIN_LOG as
#   call NAME / arg ARGUMENT... / env NAME=VALUE (only the variables the launcher hands over) / end
# and $TV_STANDIN_FAIL ("reg:5 powershell:1 ...") makes the given call of a program fail.
# $TV_STANDIN_HOLD (the same form) holds the given call before it does anything: it writes its
# process id to $TV_STANDIN_GATE/at-NAME-N and waits, at most 30 s, for $TV_STANDIN_GATE/go-NAME-N.

standin_record() {
    name=$1
    shift
    log=${TV_STANDIN_LOG:-/dev/null}
    {
        printf 'call %s\n' "$name"
        for a in "$@"; do printf 'arg %s\n' "$a"; done
        for v in TV_LNK TV_TARGET TV_DIR; do
            eval "set_=\${$v+x} value_=\${$v-}"
            [ -n "$set_" ] && printf 'env %s=%s\n' "$v" "$value_"
        done
        printf 'end\n'
    } >>"$log"
    calls=0
    [ "$log" = /dev/null ] || calls=$(grep -c "^call $name\$" "$log")
    for rule in ${TV_STANDIN_HOLD:-}; do
        [ "$rule" = "$name:$calls" ] || continue
        gate=${TV_STANDIN_GATE:?a held stand-in needs TV_STANDIN_GATE}
        printf '%s\n' $$ >"$gate/at-$name-$calls.part" && mv "$gate/at-$name-$calls.part" "$gate/at-$name-$calls"
        i=0
        while [ ! -e "$gate/go-$name-$calls" ] && [ $i -lt 600 ]; do
            sleep 0.05
            i=$((i + 1))
        done
    done
    for rule in ${TV_STANDIN_FAIL:-}; do
        if [ "$rule" = "$name:$calls" ]; then
            printf '  %s stand-in was told to fail call %s\r\n' "$name" "$calls" >&2
            exit 1
        fi
    done
}

standin_refuse() {
    printf '%s stand-in: not a call the launcher makes: %s\n' "$1" "$2" >&2
    exit 2
}
