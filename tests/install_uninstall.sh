#!/usr/bin/env bash
# An install into a prefix, then a package build, then the uninstall: the uninstall removes
# every file of that install and nothing outside its prefix, although the package build has
# rewritten build/install_manifest.txt with the package's /usr paths in between.
#   tests/install_uninstall.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
list="$prefix/share/tolvar/installed-files.txt"
[ -f "$list" ] || fail "no $list"
[ -x "$prefix/bin/tolvar" ] || fail "no $prefix/bin/tolvar"
for file in share/man/man1/tolvar.1.gz share/bash-completion/completions/tolvar \
            share/doc/tolvar/examples/tolvar.logrotate; do
  [ -f "$prefix/$file" ] || fail "no $prefix/$file"
done
installed=$(find "$prefix" -type f ! -name installed-files.txt | wc -l)

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
grep -q '^/usr/bin/tolvar$' "$build/install_manifest.txt" ||
  fail "the package build did not rewrite install_manifest.txt (the case this test is about)"
grep -qv "^$prefix/" "$list" && fail "the list names files outside the prefix: $(grep -v "^$prefix/" "$list")"

# A list that names something outside the prefix (edited, or a link out of it) removes only
# what lies inside.
mkdir -p "$work/outside" "$prefix/share/linked"
echo keep >"$work/outside/keep"
ln -s "$work/outside" "$prefix/share/linked/out"
printf '%s\n' "$work/outside/keep" "$prefix/share/linked/out/keep" "$prefix/../outside/keep" >>"$list"
echo mine >"$prefix/bin/not-tolvars"

out=$("$src/scripts/uninstall" "$prefix" 2>&1) || { echo "$out"; fail "uninstall"; }
echo "$out"
[ -f "$work/outside/keep" ] || fail "a file outside the prefix was removed"
[ -f "$prefix/bin/not-tolvars" ] || fail "a file the install did not write was removed"
left=$(find "$prefix" -type f ! -name not-tolvars)
[ -z "$left" ] || fail "files of the install left: $left"
echo "$out" | grep -q "removed $installed files" || fail "expected $installed files removed"
[ ! -e "$prefix/share/tolvar" ] || fail "share/tolvar left"
echo "install, package build, uninstall: ok ($installed files)"
