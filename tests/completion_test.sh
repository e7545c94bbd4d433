#!/bin/sh
# Runs the bash completion of the three programs (completion/) in bash, in a
# directory of a few files, with a few typed prefixes, and checks what it
# offers. Run by CTest, which sets SOURCE_DIR. Exit status 77: no bash.
set -eu
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  "") ;;
  *) echo "completion_test.sh: takes no argument: $1" >&2; exit 2 ;;
esac
: "${SOURCE_DIR:?}"
command -v bash >/dev/null 2>&1 || { echo "SKIP: bash is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
touch quotes quotes.dat recipes.dat notes.txt 'my file.dat' sub/inner.dat sub/inner

# Each case: the command line, words separated by "|" with the word being
# completed last; then what the completion offers, sorted, separated by "|".
cases='strpack|-                 => -|--help|--version|-c|-s|-v
strpack|--                => --help|--version
strpack|-s                => -s
strpack|-c                => -c
strpack|-c|               =>
strpack|q                 => quotes|quotes.dat
strpack|-s|quotes|        => my file.dat|notes.txt|quotes|quotes.dat|recipes.dat|sub
strunpack|                => my file.dat|quotes.dat|recipes.dat|sub
strunpack|q               => quotes.dat
strunpack|my              => my file.dat
strunpack|n               => notes.txt
strunpack|sub/            => sub/inner.dat
strunpack|quotes.dat|     => my file.dat|notes.txt|quotes|quotes.dat|recipes.dat|sub
strunpack|quotes.dat|r    => recipes.dat
strunpack|--h             => --help
strunpack|--v             => --version
strget|-                  => -|--help|--ignore-case|--list|--match|--max-length|--min-length|--show-source|--version|-0|-S|-i|-l|-m|-r|-s
strget|--m                => --match|--max-length|--min-length
strget|-m|                =>
strget|--match|x|q        => quotes.dat
strget|--max-length|      =>
strget|-l|quotes.dat|r    => recipes.dat
strget|quotes.dat|r       => recipes.dat
strget|-r|                => my file.dat|quotes.dat|recipes.dat|sub
strget|-r|3|q             => quotes.dat
strget|-r|-S|             =>
strget|-S|1|-r|r          => recipes.dat
strget|n                  => notes.txt
strget|sub/               => sub/inner.dat
strget|quotes.dat|        => my file.dat|quotes.dat|recipes.dat|sub
strget|quotes.dat|1|      =>
strget|quotes.dat|1|q     =>
strget|-i|quotes.dat|q    => quotes.dat
strget|-r|quotes.dat|r    => recipes.dat
strget|-0r|2|quotes.dat|  => my file.dat|quotes.dat|recipes.dat|sub
strget|-r|-S|1|quotes.dat|-S| =>'

# $1: the command line as in the table. Prints what the completion offers.
complete_line() {
  bash --norc --noprofile -c '
    . "$1/completion/strpack"
    . "$1/completion/strunpack"
    . "$1/completion/strget"
    IFS="|" read -r -a COMP_WORDS <<<"$2"
    # A line ending in "|" completes an empty word.
    case $2 in *"|") COMP_WORDS+=("") ;; esac
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no completion for ${COMP_WORDS[0]}" >&2; exit 1; }
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd "|"
  ' complete_line "$SOURCE_DIR" "$1"
}

failed=0
echo "$cases" | while IFS= read -r line; do
  typed=$(echo "${line%%=>*}" | sed 's/ *$//')
  want=$(echo "${line#*=>}" | sed 's/^ *//')
  got=$(complete_line "$typed") || { echo "FAIL: $typed: the completion failed"; exit 1; }
  if [ "$got" != "$want" ]; then
    echo "FAIL: $typed: offers \"$got\", expected \"$want\""
    exit 1
  fi
  echo "ok: $typed => $got"
done || failed=1
exit $failed
