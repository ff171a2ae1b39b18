#!/usr/bin/env bash
# Makes a model's own run folder, MODELS/NAME-HASH (HASH: 8 hex digits of the
# model's resolved path, so that two models of one name never share a folder):
# the programs and the effect from PROGRAMS, and the model as media/hebe.sdkmesh
# with its textures (zivivev-prepare). The folder is made fresh beside an
# earlier one and swapped in when complete, so that no file of another
# conversion is left in it. Prints the folder; zivivev-prepare's lines go to
# standard error. The model itself is never changed.
#   scripts/prepare-run-folder.sh PROGRAMS MODELS MODEL [CONVERTER OPTIONS]
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
programs=$1
models=$2
model=$3
shift 3
me=prepare-run-folder

if ! resolved=$(realpath -e -- "$model" 2>/dev/null); then
  printf '%s: %s: no such file\n' "$me" "$model" >&2
  exit 1
fi
# A short name that is safe anywhere; the hash tells models of one name apart.
name=$(basename -- "$model")
name=${name%.*}
name=$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-40)
case "$name" in .*) name="_${name#.}" ;; esac
name="${name:-model}-$(printf '%s' "$resolved" | sha256sum | cut -c1-8)"
run_dir="$models/$name"

mkdir -p -- "$models"
case "$resolved" in
  "$(realpath -m -- "$run_dir")"/*)
    printf '%s: %s lies inside the run folder it would replace (%s): copy it elsewhere first\n' \
      "$me" "$model" "$run_dir" >&2
    exit 1 ;;
esac

new=$(mktemp -d "$models/.$name.new-XXXXXX")
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$new" # mktemp's is private
old=""
cleanup() {
  [ -z "$new" ] || rm -rf -- "$new"
  [ -z "$old" ] || rm -rf -- "$old"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

summary=$("$programs/zivivev-prepare" "$model" "$new" "$@")
[ -z "$summary" ] || printf '%s\n' "${summary//"$new"/"$run_dir"}" >&2
for f in zivivev zivivev-capture Zivivev.fx; do
  [ -e "$programs/$f" ] || continue
  ln -f -- "$programs/$f" "$new/$f" 2>/dev/null || cp -f -- "$programs/$f" "$new/$f"
done
if [ -e "$run_dir" ]; then
  old="$new.old"
  mv -T -- "$run_dir" "$old"
fi
mv -T -- "$new" "$run_dir"
new=""
printf '%s\n' "$run_dir"
