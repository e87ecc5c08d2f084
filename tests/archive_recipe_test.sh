#!/bin/sh
# archive_recipe_test.sh README MANUAL_PAGE INCSCAN TOVARK INCGEN
#
# Takes the recipe for a whole archive from the README, exactly the lines
# between its markers, checks that the manual page shows the same lines, and
# runs it with INCSCAN and TOVARK on the PATH on a generated archive of a few
# hundred files of every verdict, many of them with blanks and other
# characters a shell treats specially in their names. Then it checks every
# file the recipe wrote, byte for byte, that it wrote no other, and the list
# of the files it skipped. Then it kills the recipe, with all it started, at
# random moments part-way through, a few times, and checks that every file
# under a final name is whole: what it must be, byte for byte. With
# TOVARK_EMULATOR set (the words that start a program of another machine,
# such as qemu-user's), the programs run under it.
set -eu
readme=$1 manual=$2 incscan=$3 tovark=$4 incgen=$5
scratch=$(mktemp -d "${TMPDIR:-/tmp}/archive-recipe-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { printf 'archive_recipe_test: %s\n' "$*" >&2; exit 1; }

# The fenced block between the markers, without its fences.
awk -v out="$scratch/recipe.sh" '
  $0 == "<!-- recipe -->" { inside = 1; blocks++; next }
  $0 == "<!-- /recipe -->" { inside = 0; next }
  inside && !opened { if ($0 != "```sh") exit 1; opened = 1; next }
  inside && $0 == "```" { closed = 1; next }
  inside && !closed { print > out }
  END { if (blocks != 1 || !opened || !closed) exit 1 }' "$readme" ||
  fail "README.md holds no single \`\`\`sh block between <!-- recipe --> and <!-- /recipe -->"
# The manual page's copy, with its roff escapes undone.
awk '$0 ~ /^\.\\" recipe/ { inside = 1; next }
  $0 ~ /^\.\\" \/recipe/ { inside = 0 }
  inside && !/^\.(RS|RE|nf|fi|ft)/' "$manual" |
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' >"$scratch/manual-recipe.sh"
cmp -s "$scratch/recipe.sh" "$scratch/manual-recipe.sh" ||
  { diff "$scratch/recipe.sh" "$scratch/manual-recipe.sh" >&2 || true
    fail "the manual page's recipe differs from the README's"; }

mkdir "$scratch/bin" "$scratch/run" "$scratch/expected"
emulator=${TOVARK_EMULATOR:-}
for program in "INCSCAN $incscan" "TOVARK $tovark"; do
  name=${program%% *} path=${program#* }
  if [ -n "$emulator" ]; then
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emulator" "$path" >"$scratch/bin/$name"
    chmod +x "$scratch/bin/$name"
  else
    ln -s "$path" "$scratch/bin/$name"
  fi
done
cd "$scratch/run"
archive=archive
mkdir -p "$archive/v1" "$archive/two words" "$archive/deep/er/still" \
  "$archive/-dash" "$archive/q'uote"
# Paths below the archive: what the recipe must write for each goes to
# expected/ under the same name, and the skipped ones' lines to skipped.
: >"$scratch/skipped"
: >"$scratch/cut-paths"
# The folders files go to, in turn, and a few names a shell would change.
folders="v1|two words|deep/er/still|-dash|q'uote|."
odd_names="a b.INC|-n.INC|it's.INC|\$HOME.INC|*.INC|tab	in.INC|trailing .INC|\
\"quoted\".INC|back\\slash.INC|ünï.INC|semi;colon&.INC"
n=0
next_name() {  # sets name to the next path below the archive
  n=$((n + 1))
  folder=$(printf %s "$folders" | cut -d'|' -f$((n % 6 + 1)))
  odd=$(printf %s "$odd_names" | cut -d'|' -f$((n % 12 + 1)))
  case $odd in
    '') name="$folder/file $n.INC" ;;
    *) name="$folder/$n $odd" ;;
  esac
  name=${name#./}
  case $name in */*) mkdir -p "$scratch/expected/${name%/*}" ;; esac
}

kinds="uniform 512 long zero"
for version in 1 2; do
  for i in $(seq 1 60); do
    next_name
    kind=$(printf %s "$kinds" | cut -d' ' -f$((i % 4 + 1)))
    bytes=$((i * 733 % 20000 + 1))
    [ "$kind" = long ] && bytes=$((70000 + i * 101))
    # Four of incgen's 6-byte version 1 records without data read as one
    # version 2 record without data: such a file is ambiguous unless its
    # record count leaves a remainder.
    [ "$version$kind" = 1zero ] && bytes=$((6 * (4 * i + 1)))
    $emulator "$incgen" "$version" "$kind" "$bytes" "$archive/$name" "$scratch/expected/$name" >/dev/null
  done
done
# One with a line feed in its name.
name="v1/line
feed.INC"
$emulator "$incgen" 2 uniform 3000 "$archive/$name" "$scratch/expected/$name" >/dev/null

# Current files, as a conversion leaves them and as another program might
# write them, with new_block not zero; the recipe copies them.
for i in $(seq 1 40); do
  next_name
  $emulator "$incgen" $((i % 2 + 1)) uniform $((i * 911)) "$scratch/old" "$archive/$name" >/dev/null
  [ $((i % 4)) -eq 0 ] && printf '\001' |
    dd of="$archive/$name" bs=1 seek=$((i % 16 + 4)) conv=notrunc 2>/dev/null
  cp "$archive/$name" "$scratch/expected/$name"
done
# Empty files, copied too.
for i in $(seq 1 10); do
  next_name
  : >"$archive/$name"
  : >"$scratch/expected/$name"
done
# Ambiguous: three zero-data version 1 headers that are also one version 2
# header with i data bytes.
for i in $(seq 1 30); do
  next_name
  { head -c 22 /dev/zero; printf "\\$(printf %03o "$i")\\000"; head -c "$i" /dev/zero | tr '\000' a; } \
    >"$archive/$name"
  printf '%s\n' "$archive/$name: ambiguous: version 1 or version 2" >>"$scratch/skipped"
done
# None: i bytes of 0xff, whose first header asks for 65535 data bytes under
# every layout that has it whole.
short() {  # short HEADER_SIZE SIZE: the bytes that first record lacks
  lacks=$(($1 > $2 ? $1 - $2 : $1 + 65535 - $2))
  [ "$lacks" -eq 1 ] && echo "1 byte" || echo "$lacks bytes"
}
for i in $(seq 1 45) 1000 65540; do
  next_name
  head -c "$i" /dev/zero | tr '\000' '\377' >"$archive/$name"
  printf '%s\n' "$archive/$name: none: version 1 breaks at 0 ($(short 6 "$i") short); version 2 breaks at 0 ($(short 24 "$i") short); current breaks at 0 ($(short 40 "$i") short)" \
    >>"$scratch/skipped"
done
# None: files of both old versions cut short; their lines are checked up to
# the verdict.
for i in $(seq 1 20); do
  next_name
  $emulator "$incgen" $((i % 2 + 1)) uniform 5000 "$scratch/old" >/dev/null
  head -c $((5000 - i * 97)) "$scratch/old" >"$archive/$name"
  printf '%s\n' "$archive/$name" >>"$scratch/cut-paths"
  printf '%s\n' "$archive/$name: none: ..." >>"$scratch/skipped"
done
unreadable=
if [ "$(id -u)" -ne 0 ]; then
  next_name
  unreadable=$archive/$name
  echo x >"$unreadable"
  chmod 000 "$unreadable"
  printf '%s\n' "$unreadable: unreadable" >>"$scratch/skipped"
fi

started=$(date +%s%N)
PATH="$scratch/bin:$PATH" sh "$scratch/recipe.sh" >"$scratch/stdout" 2>"$scratch/stderr" ||
  fail "the recipe failed"
run_seconds=$(awk -v a="$started" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
expected_err=
[ -z "$unreadable" ] || expected_err="INCSCAN: Unable to open $unreadable"
[ "$(cat "$scratch/stderr")" = "$expected_err" ] ||
  { cat "$scratch/stderr" >&2; fail "unexpected standard error"; }

# Every expected file, byte for byte, and no other.
(cd "$scratch/expected" && find . -type f -print0) | sort -z >"$scratch/want"
(cd converted && find . -type f -print0) | sort -z >"$scratch/got"
cmp -s "$scratch/want" "$scratch/got" ||
  { tr '\0' '\n' <"$scratch/want" >"$scratch/want.txt"
    tr '\0' '\n' <"$scratch/got" | diff "$scratch/want.txt" - >&2 || true
    fail "the converted folder holds other files than expected"; }
(cd "$scratch/expected" && find . -type f -exec sh -c '
  for f do cmp -- "$f" "$0/$f" || exit 1; done' "$scratch/run/converted" {} +) ||
  fail "a converted file differs from what it must be"

# The skipped files' lines, those of cut files up to their verdict, and the
# same sorted on standard output.
awk -v cuts="$scratch/cut-paths" 'BEGIN { while ((getline p < cuts) > 0) cut[p ": none: "] = 1 }
  { for (c in cut) if (index($0, c) == 1) { $0 = c "..."; break } print }' skipped.txt |
  sort >"$scratch/skipped-got"
sort "$scratch/skipped" >"$scratch/skipped-want"
cmp -s "$scratch/skipped-want" "$scratch/skipped-got" ||
  { diff "$scratch/skipped-want" "$scratch/skipped-got" >&2 || true
    fail "skipped.txt does not list the skipped files as expected"; }
sort skipped.txt | cmp -s - "$scratch/stdout" ||
  fail "the recipe does not end by showing skipped.txt sorted"
echo "the README's recipe converted $(find converted -type f | wc -l) files exactly" \
  "and skipped $(wc -l <skipped.txt)"

# Killed part-way. The recipe runs in a session of its own, so that SIGKILL
# to its process group ends it with find, xargs, the shells and every
# TOVARK, INCSCAN, cp and mv of the moment, as a power cut or the OOM killer
# would; a kill at a random moment of its run catches files half written.
# What it leaves under final names must each be whole; its temporaries
# (.part-PID) may stay.
trials=${TOVARK_RECIPE_KILL_TRIALS:-6}
group_alive() {  # whether a process of the group $1 has yet to end
  alive_group=$1
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    # state, parent and group follow the command's name in parentheses
    set -- ${line##*) }
    [ "$3" = "$alive_group" ] && [ "$1" != Z ] && return 0
  done
  return 1
}
killed=0 attempts=0 finals=0 parts=0
while [ "$killed" -lt "$trials" ]; do
  attempts=$((attempts + 1))
  [ "$attempts" -le $((3 * trials)) ] ||
    fail "the recipe ended before the kill in $((attempts - 1 - killed)) of $((attempts - 1)) tries"
  rm -rf converted skipped.txt
  delay=$(awk -v seed="$attempts$$" -v t="$run_seconds" \
    'BEGIN { srand(seed); printf "%.3f", t * (0.05 + 0.8 * rand()) }')
  PATH="$scratch/bin:$PATH" setsid sh "$scratch/recipe.sh" >/dev/null 2>&1 &
  group=$!
  sleep "$delay"
  if kill -KILL "-$group" 2>/dev/null; then
    killed=$((killed + 1))
  fi
  { wait "$group"; } 2>/dev/null || true
  # The killed processes that were not this shell's children end on their
  # own; wait for them, so that none writes after the check.
  for _ in $(seq 200); do
    group_alive "$group" || break
    sleep 0.05
  done
  [ -d converted ] || continue
  (cd converted && find . -type f ! -name '.part-*' -exec sh -c '
    for f do
      cmp -s -- "$f" "$0/$f" ||
        { printf "archive_recipe_test: after the kill, %s is not whole\n" "$f" >&2; exit 1; }
    done' "$scratch/expected" {} +) ||
    fail "the recipe killed after $delay s left a final-named output that is not whole"
  finals=$((finals + $(find converted -type f ! -name '.part-*' | wc -l)))
  parts=$((parts + $(find converted -type f -name '.part-*' | wc -l)))
done
echo "killed the recipe $killed times part-way: the $finals outputs under final names" \
  "were all whole; $parts temporaries were left"
