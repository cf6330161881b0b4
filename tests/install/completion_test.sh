#!/usr/bin/env bash
# completion_test.sh COMPLETION_FILE: what the bash completion of tarnwick-batch offers for a
# table of command lines. bash-completion's helpers are stood in for by small stubs, so the test
# needs only bash: _filedir answers with the kind of file it was asked for.
set -u

_filedir() { COMPREPLY=("<files${1:+ $1}>"); }
compopt() { :; }
_init_completion() {
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
    prev=${words[cword - 1]}
    split=false
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
        split=true
    fi
}
complete() { :; }

# shellcheck source=/dev/null
source "$1"

# A tool on PATH with two presets installed beside it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/share/tarnwick/presets"
printf '#!/bin/sh\n' >"$tmp/bin/tarnwick-batch"
chmod +x "$tmp/bin/tarnwick-batch"
touch "$tmp/share/tarnwick/presets/linux.json" "$tmp/share/tarnwick/presets/android.json"
PATH="$tmp/bin:$PATH"

# A command that takes a preset's name, as the coming ones will.
_tarnwick_batch_commands[preset-example]="preset png dir"

offered() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " || -z $1 ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarnwick_batch
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
while IFS='|' read -r line expected; do
    [[ -z $line ]] && continue
    got=$(offered "$line")
    if [[ $got != "$expected" ]]; then
        echo "for '$line': expected '$expected', got '$got'" >&2
        status=1
    fi
done <<'CASES'
tarnwick-batch |dir preset-example render scan table
tarnwick-batch re|render
tarnwick-batch --q|--quiet
tarnwick-batch --ver|--version
tarnwick-batch --resize-|--resize-table=
tarnwick-batch --resize-table |<files>
tarnwick-batch --file-types=|<files>
tarnwick-batch render |<files png>
tarnwick-batch render a.png |
tarnwick-batch render a.png 1 2 |<files png>
tarnwick-batch render a.png 1 2 out.png |
tarnwick-batch table a.png |<files -d>
tarnwick-batch --yes table --resize-table x.dat a.png |<files -d>
tarnwick-batch table --file-types=x.dat |<files png>
tarnwick-batch scan |<files -d>
tarnwick-batch dir |<files png>
tarnwick-batch -- |dir preset-example render scan table
tarnwick-batch preset-example |android linux
tarnwick-batch preset-example li|linux
tarnwick-batch preset-example linux |<files png>
CASES
exit $status
