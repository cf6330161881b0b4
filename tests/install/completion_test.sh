#!/usr/bin/env bash
# completion_test.sh COMPLETION_FILE: what the bash completion of tarnwick-batch offers for a
# table of command lines. bash-completion's helpers are stood in for by small stubs, so the test
# needs only bash: _filedir answers with the kind of file it was asked for.
set -u
export LC_ALL=C # the order of the sorted offers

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
    [[ -z $line || $line == '#'* ]] && continue
    got=$(offered "$line")
    if [[ $got != "$expected" ]]; then
        echo "for '$line': expected '$expected', got '$got'" >&2
        status=1
    fi
done <<'CASES'
# Commands, and options before any command: every one of them, --version as well.
tarnwick-batch |build check dir icns ico init lint preset presets render restore scan splash table verify
tarnwick-batch re|render restore
tarnwick-batch pre|preset presets
tarnwick-batch -- |build check dir icns ico init lint preset presets render restore scan splash table verify
tarnwick-batch --q|--quiet
tarnwick-batch --ver|--version
tarnwick-batch --yes --ver|--version
tarnwick-batch --resize-|--resize-table=
tarnwick-batch --f|--file-types= --filter= --force --foreground=
tarnwick-batch --d|--dark-background= --dark= --dry-run
tarnwick-batch --no|--no-follow-links
# An option's value, as the next word or after "=".
tarnwick-batch --resize-table |<files>
tarnwick-batch --file-types=|<files>
tarnwick-batch --filter |exact smooth
tarnwick-batch render --filter=s|smooth
tarnwick-batch dir --backup |<files -d>
tarnwick-batch dir --backup=|<files -d>
tarnwick-batch dir --exclude |
tarnwick-batch ico a.png --sizes |
tarnwick-batch preset --name |
tarnwick-batch preset --background |
tarnwick-batch preset --preset-file |<files json>
tarnwick-batch preset --base-path |
tarnwick-batch preset --monochrome |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch preset android a.png out --background-image |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch preset --backg|--background-image= --background=
tarnwick-batch preset ios a.png out --dark=|<files @(png|svg|jpg|jpeg|webp)>
# Only the options of the command being completed, as the table of option owners has them.
tarnwick-batch render --|--filter= --help --quiet --yes
tarnwick-batch splash --|--background= --dark-background= --filter= --help --logo-scale= --quiet --sizes= --yes
tarnwick-batch table --|--file-types= --filter= --help --quiet --resize-table= --skip-unchanged --yes
tarnwick-batch scan --|--exclude= --help --json --no-follow-links --quiet --yes
tarnwick-batch dir --|--backup= --dry-run --exclude= --filter= --help --json --keep-going --no-follow-links --quiet --skip-unchanged --yes
tarnwick-batch verify --|--exclude= --filter= --help --json --no-follow-links --quiet --yes
tarnwick-batch restore --|--force --help --quiet --yes
tarnwick-batch ico --|--filter= --help --quiet --sizes= --yes
tarnwick-batch icns --|--filter= --help --quiet --yes
tarnwick-batch preset --|--app-name= --background-image= --background= --base-path= --dark= --filter= --foreground= --help --legacy --monochrome= --name= --preset-file= --quiet --short-name= --start-url= --strict --theme-color= --tinted= --yes
tarnwick-batch lint --|--background= --help --legacy --name= --preset= --quiet --strict --yes
tarnwick-batch presets --|--help --quiet --yes
tarnwick-batch dir --f|--filter=
tarnwick-batch render --ver|
tarnwick-batch -- render --|<files @(png|svg|jpg|jpeg|webp)>
# Each command's arguments, wherever the options stand.
tarnwick-batch render |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch render a.png |
tarnwick-batch render a.png 1 2 |<files png>
tarnwick-batch render a.png 1 2 out.png |
tarnwick-batch table a.png |<files -d>
tarnwick-batch --yes table --resize-table x.dat a.png |<files -d>
tarnwick-batch table --file-types=x.dat |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch scan |<files -d>
tarnwick-batch dir |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch dir --exclude vendor --backup /tmp/b a.png |<files -d>
tarnwick-batch verify --exclude vendor |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch verify a.png |<files -d>
tarnwick-batch restore |<files -d>
tarnwick-batch restore backup/ |<files -d>
tarnwick-batch restore backup/ res/ |
tarnwick-batch ico |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch ico a.png |<files ico>
tarnwick-batch ico --sizes 16,32 a.png |<files ico>
tarnwick-batch icns a.png |<files icns>
tarnwick-batch presets |
tarnwick-batch splash |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch splash logo.svg |<files -d>
tarnwick-batch splash --sizes 1x1 --dark-background '#000000' logo.svg |<files -d>
tarnwick-batch splash logo.svg out/ |
tarnwick-batch splash --logo-scale |
tarnwick-batch splash --dark-background=|
tarnwick-batch -- render -a.png |
# Preset names come from the presets installed beside the tool.
tarnwick-batch preset |android linux
tarnwick-batch preset li|linux
tarnwick-batch --filter smooth preset |android linux
tarnwick-batch preset linux |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch preset linux a.png |<files -d>
tarnwick-batch preset --name icon linux a.png |<files -d>
tarnwick-batch lint |<files @(png|svg|jpg|jpeg|webp)>
tarnwick-batch lint --preset |android linux
tarnwick-batch lint --preset=a|android
tarnwick-batch lint --preset android --strict a.png |
# The project file's commands take options only.
tarnwick-batch build --|--config= --help --list --only= --quiet --yes
tarnwick-batch check --|--config= --help --json --quiet --yes
tarnwick-batch init --|--help --quiet --yes
tarnwick-batch build --config |<files toml>
tarnwick-batch check --config=|<files toml>
tarnwick-batch build --only |
tarnwick-batch c|check
tarnwick-batch build |
CASES
exit $status
