#!/usr/bin/env bash
# The shell completions and the manual page of neld-cli against the tool's own usage: every
# command and option the usage lists is completed by bash (an option's value is skipped before the
# command), named by the zsh completion, and described in the manual page; every exit status too.
# Usage: completions_test.sh NELD-CLI SOURCE-DIR
set -uo pipefail
cli="$1"
src="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

usage="$(QT_QPA_PLATFORM=offscreen "$cli" --help)" || { echo "FAIL: $cli --help" >&2; exit 1; }
commands="$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$usage")"
options="$(sed -n '/^Options:/,/^$/s/^  \(--[a-z-]*\).*/\1/p' <<<"$usage" | grep -vx -- '--declare')"
statuses="$(sed -n '/^Exit status:/,$p' <<<"$usage" | grep -oE '(^|[ ,(])[0-9]{1,3} ' | tr -dc '0-9\n ' | tr -s ' \n' '\n\n' | sed '/^$/d')"
[ "$(wc -w <<<"$commands")" -ge 12 ] || fail "the usage lists too few commands: $commands"
[ "$(wc -w <<<"$options")" -ge 8 ] || fail "the usage lists too few options: $options"

# Bash: what the completion offers after the given words (the last one is being completed).
complete_bash() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _neld_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$src/packaging/completions/neld-cli.bash" "$@" 2>/dev/null
}
first="$(complete_bash neld-cli '')"
after_clients="$(complete_bash neld-cli --clients clients.txt '')"
after_vrn="$(complete_bash neld-cli --agent --vrn 999900001 '')"
for c in $commands; do
  grep -qx -- "$c" <<<"$first" || fail "bash does not complete the command $c"
  grep -qx -- "$c" <<<"$after_clients" || fail "bash does not complete $c after --clients FILE"
  grep -qx -- "$c" <<<"$after_vrn" || fail "bash does not complete $c after --agent --vrn N"
  grep -q -- "'$c:" "$src/packaging/completions/_neld-cli" || fail "zsh does not name the command $c"
  grep -qE -- "^\.B[IR]? (.*[ \"])?$c([ \"]|$)" <(sed 's/\\-/-/g' "$src/packaging/neld-cli.1") ||
    fail "the manual page does not describe $c"
done
global="$(complete_bash neld-cli penalties -)"
for o in $options; do
  grep -qx -- "$o" <<<"$global" || fail "bash does not complete the option $o"
  grep -q -- "$o\[" "$src/packaging/completions/_neld-cli" || fail "zsh does not name the option $o"
  grep -q -- "^\.BI* $o\b" <(sed 's/\\-/-/g' "$src/packaging/neld-cli.1") || fail "the manual page has no entry for $o"
done
for s in $statuses; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$src/packaging/neld-cli.1" | grep -qE -- "^\.BR? .*\b$s\b" ||
    fail "the manual page does not give exit status $s"
done
[ "$failures" -eq 0 ] || exit 1
echo "completions and manual page ok: $(wc -w <<<"$commands") commands, $(wc -w <<<"$options") options, statuses $(echo $statuses)"
