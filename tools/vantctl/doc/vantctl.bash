# bash completion for vantctl
_vantctl() {
    local cur prev words cword
    _init_completion 2>/dev/null || { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }
    local commands="info param control passwd table events file backup eventlog bmp search setip setpass demo"
    local globals="--connect --format --quiet --verbose --timeout --version --help"
    case "$prev" in
        -f|--format) COMPREPLY=($(compgen -W "text csv json json-array" -- "$cur")); return ;;
        -c|--connect|-t|--timeout) return ;;
        table) COMPREPLY=($(compgen -W "list get count set delete decode" -- "$cur")); return ;;
        param) COMPREPLY=($(compgen -W "get set" -- "$cur")); return ;;
        file) COMPREPLY=($(compgen -W "get put" -- "$cur")); return ;;
        backup|eventlog) COMPREPLY=($(compgen -W "decode" -- "$cur")); return ;;
    esac
    local command="" w
    for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case " $commands " in *" $w "*) command=$w; break ;; esac
    done
    local own=""
    case "$command" in
        table) own="--fields --where --new --raw --schema" ;;
        events) own="--follow --interval --plain --struct --raw --buffer" ;;
        control) own="--options" ;;
        file) own="-o --output" ;;
        backup) own="--plain" ;;
        search) own="--address --type --ex" ;;
        setip) own="--address --type --mac --ip --mask --gateway --reboot" ;;
        setpass) own="--address --type --mac" ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$globals $own" -- "$cur"))
    elif [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _vantctl vantctl
