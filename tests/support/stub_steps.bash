# Runs the steps of a stand-in program made by stub_program (see
# tests/test_helper.bash) in the native run; tests/windows/stub.cpp runs the
# same steps for the Windows build, where it says what each step does.
# Usage, from the stand-in: stub_run STEPS "$@"

# stub_expand TEXT ARG...: TEXT with its variables and the arguments
# ($1 to $9 one by one, $* all of them, of the ARGs) put in.
stub_expand() {
    local text=$1 result='' name value default has_default
    shift
    local pattern='^([^$]*)\$(\{([A-Za-z_][A-Za-z0-9_]*)(:-([^}]*))?\}|([A-Za-z_][A-Za-z0-9_]*|[1-9*]))(.*)$'
    while [[ $text =~ $pattern ]]; do
        result+=${BASH_REMATCH[1]}
        if [ "${BASH_REMATCH[6]}" = '*' ]; then
            result+="$*"
            text=${BASH_REMATCH[7]}
            continue
        elif [[ ${BASH_REMATCH[6]} == [1-9] ]]; then
            result+=${!BASH_REMATCH[6]-}
            text=${BASH_REMATCH[7]}
            continue
        elif [ -n "${BASH_REMATCH[3]}" ]; then
            name=${BASH_REMATCH[3]} has_default=${BASH_REMATCH[4]} default=${BASH_REMATCH[5]}
        else
            name=${BASH_REMATCH[6]} has_default='' default=''
        fi
        value=${!name-}
        [ -z "$value" ] && [ -n "$has_default" ] && value=$default
        result+=$value
        text=${BASH_REMATCH[7]}
    done
    printf '%s' "$result$text"
}

stub_run() {
    local steps=$1 line verb rest condition arg content old value words i
    shift
    # 3: the output; 4: the standard input the steps were called with.
    exec 3>&1 4<&0
    while IFS= read -r line; do
        if [[ $line == \?* ]]; then
            condition=${line%% *}
            condition=${condition#\?}
            line=${line#* }
            if [[ $condition == *=* ]]; then
                # A variable or an argument number.
                value=${condition%%=*}
                value=${!value-}
                [ "$value" = "${condition#*=}" ] || continue
            else
                [ -n "${!condition-}" ] || continue
            fi
        fi
        verb=${line%% *}
        rest=''
        [[ $line == *' '* ]] && rest=${line#* }
        case $verb in
            '') ;;
            out)
                rest=$(stub_expand "$rest" "$@")
                if [ "$rest" = - ]; then exec 3>&1; else exec 3>"$rest"; fi
                ;;
            log)
                rest=$(stub_expand "$rest" "$@")
                if [ "$rest" = - ]; then exec 3>&1; else exec 3>>"$rest"; fi
                ;;
            args) for arg in "$@"; do printf '%s\n' "${rest//%s/"$arg"}" >&3; done ;;
            echo) printf '%s\n' "$(stub_expand "$rest" "$@")" >&3 ;;
            pwd) pwd >&3 ;;
            cat)
                while IFS= read -r arg; do printf '%s%s\n' "$rest" "$arg"; done <&4 >&3
                # A last line without its line feed.
                [ -z "$arg" ] || printf '%s%s' "$rest" "$arg" >&3
                ;;
            show)
                while IFS= read -r arg; do printf '%s%s\n' "$rest" "$arg"; done <"${!#}" >&3
                [ -z "$arg" ] || printf '%s%s' "$rest" "$arg" >&3
                ;;
            drain) cat <&4 >/dev/null ;;
            replace)
                old=${rest%% *}
                content=$(cat "${!#}"; printf x)
                content=${content%x}
                printf '%s' "${content//"$old"/"${rest#* }"}" >"${!#}"
                ;;
            empty) : >"${!#}" ;;
            append) printf '%s\n' "$(stub_expand "$rest" "$@")" >>"${!#}" ;;
            read)
                read -ra words <<<"$rest"
                IFS= read -r arg <&4 || true
                if [ "${#words[@]}" -gt 1 ]; then
                    printf -v "${words[0]}" '%s' "${arg%% *}"
                    value=''
                    [[ $arg == *' '* ]] && value=${arg#* }
                    printf -v "${words[1]}" '%s' "$value"
                else
                    printf -v "${words[0]}" '%s' "$arg"
                fi
                ;;
            exec)
                read -ra words <<<"$rest"
                for i in "${!words[@]}"; do
                    words[i]=$(stub_expand "${words[i]}" "$@")
                done
                exec "${words[@]}" <&4 3>&- 4<&-
                ;;
            keep)
                arg=${rest%% *}
                cp -p -- "${!arg}" "$(stub_expand "${rest#* }" "$@")"
                ;;
            # The shell splits and expands the words as the stand-in does.
            run) eval "$rest" <&4 || exit ;;
            run-last) eval "${!#}" <&4 || exit ;;
            exit) rest=$(stub_expand "$rest" "$@"); exit "${rest:-0}" ;;
            *) echo "stub: unknown step '$verb'" >&2; exit 2 ;;
        esac
    done <<<"$steps"
    exit 0
}
