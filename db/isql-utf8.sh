# Sourced by the scripts that feed SQL text to isql-fb.
# isql-fb converts its script from the terminal's character set: with LANG unset, C, POSIX or a
# locale that is not installed it drops every accented letter without a word ("IPÊ" becomes "IP").
# Our scripts are UTF-8, so isql-fb runs under C.UTF-8, which every Debian system has, whatever
# the caller's locale; where it is missing we stop rather than write a database without accents.
isql_utf8() {
  if ! locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
    echo "$(basename "$0"): the C.UTF-8 locale is missing, and without a UTF-8 locale isql-fb drops the" \
         "accented letters of the script. Install it (apt-get install libc-bin, or localedef -i C -f UTF-8" \
         "C.UTF-8) and run this again." >&2
    return 1
  fi
  LC_ALL=C.UTF-8 isql-fb "$@"
}
