#!/usr/bin/env bash
# tolvar(1) and the bash completion against the program's own --help:
#  - the page renders with man's and groff's warnings on (as lintian renders it) and says nothing;
#  - every option --help lists is in the rendered page and among the completion's candidates;
#  - the completion completes --inst to --instance, and instance names from the settings and
#    state folders, never the names of the instance run without --instance.
#   tests/manpage_completion.sh TOLVAR MANPAGE.1.gz COMPLETION
set -euo pipefail
tolvar=$1 page=$2 completion=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

# --- The page renders clean.
[ -f "$page" ] || fail "no $page"
gzip -t "$page" || fail "$page is not gzip"
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
  >"$work/page.out" 2>"$work/page.err" || { cat "$work/page.err"; fail "man -l failed"; }
[ ! -s "$work/page.err" ] || { cat "$work/page.err"; fail "man --warnings: the page has warnings"; }
zcat "$page" | groff -man -t -ww -z 2>"$work/groff.err" || fail "groff failed"
[ ! -s "$work/groff.err" ] || { cat "$work/groff.err"; fail "groff -ww: the page has warnings"; }
MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>/dev/null
grep -q '^EXIT STATUS' "$work/page.txt" || fail "the page has no EXIT STATUS"
for status in 0 1 2 78; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/page.txt" | grep -qE "^ +$status +[^ ]" ||
    fail "EXIT STATUS does not list $status"
done

# --- The options --help lists: every token like -x or --word on its option lines.
"$tolvar" --help >"$work/help.txt" || fail "tolvar --help"
mapfile -t options < <(grep -E '^ +-' "$work/help.txt" | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' |
  tr -d ' ,' | sort -u)
[ "${#options[@]}" -ge 6 ] || fail "found only ${#options[@]} options in --help: ${options[*]}"
echo "options of --help: ${options[*]}"

# The candidates the completion offers for a word.
complete_words() { # word...
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _tolvar tolvar "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
candidates=$(complete_words tolvar -)
for option in "${options[@]}"; do
  grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" "$work/page.txt" ||
    fail "the manual page does not describe $option (resources/man/tolvar.1)"
  grep -qxF -- "$option" <<<"$candidates" ||
    fail "the completion does not offer $option (resources/bash-completion/tolvar): $candidates"
done

# --- Completing.
got=$(complete_words tolvar --inst)
[ "$got" = "--instance" ] || fail "--inst completes to '$got', not --instance"
mkdir -p "$XDG_CONFIG_HOME/tolvar" "$XDG_STATE_HOME/tolvar/gw2" "$XDG_STATE_HOME/tolvar/default"
touch "$XDG_CONFIG_HOME/tolvar/"{gw1.ini,tolvar.ini,known_hosts,gw2.ini,'bad name.ini'} \
      "$XDG_STATE_HOME/tolvar/"{tolvar.log,SQLRouterList.txt}
got=$(complete_words tolvar --instance '' | tr '\n' ' ')
[ "$got" = "gw1 gw2 " ] || fail "--instance completes to '$got', want 'gw1 gw2 '"
got=$(complete_words tolvar --status -i g | tr '\n' ' ')
[ "$got" = "gw1 gw2 " ] || fail "-i g completes to '$got'"
# With '=' a word break (bash's default) and without.
got=$(complete_words tolvar --instance = gw1 | tr '\n' ' ')
[ "$got" = "gw1 " ] || fail "--instance=gw1 completes to '$got'"
got=$(complete_words tolvar --instance=gw | tr '\n' ' ')
[ "$got" = "--instance=gw1 --instance=gw2 " ] || fail "--instance=gw completes to '$got'"
got=$(complete_words tolvar --check)
[ "$got" = "--check-settings" ] || fail "--check completes to '$got'"
echo "manual page and completion: ok (${#options[@]} options)"
