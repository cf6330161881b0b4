#!/usr/bin/env bash
# completion_matches_tool.sh COMPLETION_FILE TOOL: the completion's tables against the tool
# itself, so that a command or option added to one and not the other fails here. The commands,
# their argument counts and the options that take a value come from the tool's usage text; which
# commands an option belongs to comes from what the tool refuses ("... belongs to the ...").
set -u
export LC_ALL=C

completion=$(realpath "$1")
tool=$(realpath "$2")
compopt() { :; }
complete() { :; }
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Arguments that get past the commands' own checks of their arguments, so that only the
# ownership of an option can make the tool refuse it: a regular file, and a folder with a
# manifest in it.
touch source.png
mkdir folder
touch folder/manifest.json

status=0
fail() {
    echo "$*" >&2
    status=1
}

usage=$("$tool" --help) || {
    echo "$tool --help failed" >&2
    exit 1
}
commands_text=$(sed -n '/^Commands:/,/^$/p' <<<"$usage" | grep -E '^  [a-z]')
options_text=$(sed -n '/^Options:/,/^$/p' <<<"$usage" | grep -E '^  --')

# Commands and the number of their arguments (the upper-case words before any option).
declare -A tool_args=()
while read -r name rest; do
    count=0
    for word in $rest; do
        [[ $word == -* || $word == \[* ]] && break
        [[ $word =~ ^[A-Z] ]] && ((count++))
    done
    tool_args[$name]=$count
done <<<"$commands_text"

for name in "${!tool_args[@]}"; do
    if [[ -z ${_tarnwick_batch_commands[$name]+set} ]]; then
        fail "command $name is not completed"
        continue
    fi
    read -ra kinds <<<"${_tarnwick_batch_commands[$name]}"
    [[ ${#kinds[@]} -eq ${tool_args[$name]} ]] ||
        fail "command $name takes ${tool_args[$name]} arguments; the completion has ${#kinds[@]}"
done
for name in "${!_tarnwick_batch_commands[@]}"; do
    [[ -n ${tool_args[$name]+set} ]] || fail "the completion offers $name, which the tool lacks"
done

# Options, and whether each takes a value. --version stands alone and is offered apart.
declare -A tool_values=()
while read -r option value _; do
    [[ $option == --version ]] && continue
    if [[ $value =~ ^[A-Z] ]]; then
        tool_values[$option]=yes
    else
        tool_values[$option]=no
    fi
done <<<"$options_text"

for option in "${!tool_values[@]}"; do
    if [[ -z ${_tarnwick_batch_options[$option]+set} ]]; then
        fail "option $option is not completed"
        continue
    fi
    completed=no
    [[ -n ${_tarnwick_batch_values[$option]:-} ]] && completed=yes
    [[ $completed == "${tool_values[$option]}" ]] ||
        fail "option $option takes a value: tool ${tool_values[$option]}, completion $completed"
done
for option in "${!_tarnwick_batch_options[@]}"; do
    [[ -n ${tool_values[$option]+set} ]] || fail "the completion offers $option, which the tool lacks"
done

# A value each option accepts, so that only its command can make the tool refuse it.
declare -A sample=(
    [--filter]=exact [--sizes]=16 [--background]='#FFFFFF' [--backup]="$work/backup"
    [--exclude]=vendor [--name]=icon
)
for option in "${!tool_values[@]}"; do
    [[ -n ${_tarnwick_batch_options[$option]+set} ]] || continue
    owners=" ${_tarnwick_batch_options[$option]} "
    for name in "${!tool_args[@]}"; do
        args=()
        for ((i = 0; i < tool_args[$name]; i++)); do
            case $name:$i in
                render:1 | render:2) args+=(1) ;;
                restore:* | *:1 | scan:0) args+=(folder) ;;
                *) args+=(source.png) ;;
            esac
        done
        value=()
        [[ ${tool_values[$option]} == yes ]] && value=("${sample[$option]:-file}")
        # splash checks its sizes before the tables' options are looked at.
        [[ $name == splash && $option != --sizes ]] && args+=(--sizes 1x1)
        refused=no
        if "$tool" --quiet "$name" "${args[@]}" "$option" "${value[@]}" </dev/null 2>&1 |
            grep -qE "belongs? to"; then
            refused=yes
        fi
        offered=no
        [[ $owners == " * " || $owners == *" $name "* ]] && offered=yes
        if [[ $refused == "$offered" ]]; then
            fail "$option with $name: the tool refuses it: $refused; the completion offers it: $offered"
        fi
    done
done
exit $status
