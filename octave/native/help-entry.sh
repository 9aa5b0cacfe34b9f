#!/bin/sh
# Writes the native entry source of one module to standard output: the
# module's name and its help text, taken from the leading comment block of
# its help file (each line without its first '%', as Octave prints the help
# of that file), followed by the entry itself (native/entry.h).
# Usage: native/help-entry.sh MODULE HELP_FILE > MODULE-entry.cc
set -eu
module=$1
help=$2
echo "// Generated from $help by native/help-entry.sh."
echo "#define OBS_MODULE $module"
echo "static const char obs_help_text[] = \"\""
sed -n -e '/^%/!q' -e 's/^%//' -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/.*/    "&\\n"/p' "$help"
echo ";"
echo "#include \"native/entry.h\""
