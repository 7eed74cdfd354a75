#!/usr/bin/env bash
# Draws the trees of docs/design.md: builds tools/tree_dot (the library and
# the tool alone, in build/docs), runs it for every picture and renders each
# with Graphviz into docs/design/NAME.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh docs
cmake -S . -B build/docs -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVORBEL_BUILD_TESTS=OFF -DVORBEL_BUILD_EXAMPLES=OFF -DVORBEL_BUILD_STANDIN_HOST=OFF \
  -DVORBEL_BUILD_TREE_DOT=ON -DVORBEL_INSTALL=OFF >/dev/null
cmake --build build/docs --target tree_dot
mkdir -p docs/design
names=$(build/docs/tools/tree_dot/tree_dot)
for name in $names; do
  build/docs/tools/tree_dot/tree_dot "$name" | dot -Tpng -Gdpi=110 -o "docs/design/$name.png"
  echo "docs/design/$name.png"
done
