# bash completion for corvana and corvana-play.
#
# Everything offered comes from the --help of the program being completed,
# so that it is that program's own: the options and words it lists, what
# their arguments take, and the name endings of the formats it reads (the
# "Formats" block of --help, made from the player's formats table).

# The program's --help, run as the command line names it.
_corvana_help() {
    local program=${1/#\~/$HOME}
    "$program" --help 2>/dev/null
}

# One line per option or word --help lists: its name, and after a tab the
# placeholder of its argument, if any, then the choices the description ends
# with ("the type ...: wav, flac or mp3").
_corvana_entries() {
    awk '
        function flush() {
            if (count == 0) return
            choices = ""
            if (match(text, /: [a-z0-9]+(, [a-z0-9]+)*( or [a-z0-9]+)?$/)) {
                choices = substr(text, RSTART + 2)
                gsub(/,| or /, " ", choices)
            }
            for (i = 1; i <= count; i++) print names[i] "\t" argument "\t" choices
            count = 0
        }
        /^ +--?[A-Za-z]/ {
            flush()
            line = $0
            sub(/^ +/, "", line)
            split(line, columns, /  +/)
            entry = columns[1]
            text = substr(line, length(entry) + 1)
            sub(/^ +/, "", text)
            argument = ""
            if (match(entry, / [^ ,-][^ ,]*$/)) {
                argument = substr(entry, RSTART + 1)
                entry = substr(entry, 1, RSTART - 1)
            }
            count = split(entry, names, /, /)
            next
        }
        /^      +[^ ]/ && count > 0 { line = $0; sub(/^ +/, " ", line); text = text line; next }
        { flush() }
        END { flush() }
    '
}

# The name endings of the "Formats" block, lower case, one a line.
_corvana_extensions() {
    awk '
        /^Formats/ { inside = 1; next }
        inside && /^$/ { exit }
        inside { for (i = 1; i <= NF; i++) if ($i ~ /^\.[A-Za-z0-9]+$/) print tolower($i) }
    '
}

# Folders, and the files whose names end with one of the endings given.
_corvana_playable_files() {
    local current=$1
    shift
    local name lower ending
    COMPREPLY=()
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        lower=${name,,}
        for ending in "$@"; do
            if [[ $lower == *"$ending" ]]; then
                COMPREPLY+=("$name")
                break
            fi
        done
    done < <(compgen -f -- "$current")
}

_corvana_complete() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=
    ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
    local help
    help=$(_corvana_help "${COMP_WORDS[0]}") || return
    local entries
    entries=$(_corvana_entries <<<"$help")
    compopt -o filenames 2>/dev/null

    local name argument choices
    while IFS=$'\t' read -r name argument choices; do
        [[ $name == "$previous" && -n $argument && $argument != *... ]] || continue
        if [[ $argument == *"|"* ]]; then
            choices=${argument//|/ }
        fi
        if [[ -n $choices ]]; then
            compopt +o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$current")
        elif [[ $argument == DIR ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
        elif [[ $argument == PATH || $argument == FILE ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
        else
            COMPREPLY=()
        fi
        return
    done <<<"$entries"

    if [[ $current == -* ]]; then
        compopt +o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -W "$(cut -f1 <<<"$entries")" -- "$current")
        return
    fi
    local -a endings
    mapfile -t endings < <(_corvana_extensions <<<"$help")
    _corvana_playable_files "$current" "${endings[@]}"
}

complete -F _corvana_complete corvana corvana-play
