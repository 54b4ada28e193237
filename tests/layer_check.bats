#!/usr/bin/env bats
# scripts/check-layers: the include graph against the layers, on the real
# tree and on a small tree made up here.

load test_helper

setup() {
    common_setup
    : "${VOK_SOURCE_DIR:?VOK_SOURCE_DIR must name the source tree}"
    check="$VOK_SOURCE_DIR/scripts/check-layers"
}

# A file of the made-up tree with the given lines.
put() {
    local path=$1
    shift
    mkdir -p "tree/$(dirname "$path")"
    printf '%s\n' "$@" > "tree/$path"
}

# A small tree whose includes all keep to the layers, and inside base/ to
# the ranks of its modules (the writer of standard output among them). The
# reference layer installs the hook that the object store declares, and the
# program entry installs the reference layer's hooks.
make_clean_tree() {
    rm -rf tree
    put platform/platform.h '#pragma once'
    put platform/posix/files.cpp '#include "platform/platform.h"'
    put base/report/report.h '#pragma once' '#include "platform/platform.h"'
    put base/text/text.cpp '#include "base/report/report.h"' '#include <cstdio>'
    put base/repo/setup.h '#pragma once' '#include "base/text/text.h"' '#include "base/process/run.h"'
    put base/repo/setup_test_support.h '#pragma once' '#include "base/repo/setup.h"'
    put base/text/text.h '#pragma once' '#include "base/output/output.h"'
    put base/output/output.h '#pragma once' '#include "base/report/report.h"'
    put base/output/output.cpp '#include "base/output/output.h"' '#include "platform/platform.h"'
    put base/output/color.h '#pragma once' '#include "base/config/config.h"' '#include "base/output/output.h"'
    put base/files/io.h '#pragma once' '#include "base/text/text.h"'
    put base/files/io_test.cpp '#include "base/files/io.h"' '#include "base/repo/setup_test_support.h"'
    put base/config/config.h '#pragma once'
    put base/config/config.cpp '#include "base/config/config.h"' '#include "base/files/io.h"'
    put base/process/run.h '#pragma once' '#include "base/config/config.h"' '#include "base/output/color.h"'
    put base/testing/test_support.h '#pragma once' '#include "base/repo/setup.h"'
    put objects/store/store.h '#pragma once' '#include "base/repo/setup.h"'
    put objects/store/store.cpp '#include "objects/store/store.h"' '#include "platform/platform.h"'
    put refs/hooks/ref_hooks.h '#pragma once'
    put refs/hooks/ref_hooks.cpp '#include "refs/hooks/ref_hooks.h"' '#include "objects/store/store.h"' \
        '#include "refs/store/ref_store.h"'
    put objects/commands/cat.h '#pragma once'
    put objects/commands/cat.cpp '#include "objects/commands/cat.h"' '#include "refs/store/ref_store.h"'
    put refs/store/ref_store.h '#pragma once' '#include "objects/store/store.h"'
    put refs/store/ref_test_support.h '#pragma once' '#include "base/testing/test_support.h"'
    put refs/store/ref_store_test.cpp '#include "refs/store/ref_test_support.h"'
    put exchange/pack_send.cpp '#include "refs/store/ref_store.h"'
    put cli/command_table.cpp '#include "objects/commands/cat.h"' '#include "exchange/pack_send.h"'
    put cli/main_loop.cpp '#include "refs/hooks/ref_hooks.h"' '#include "base/process/run.h"'
    put exchange/pack_send.h '#pragma once'
    put tools/codepage/codepage.cpp '#include <cstdio>'
    put fuzz/fatal_jump.h '#pragma once'
    put fuzz/store_fuzz.cpp '#include "fuzz/fatal_jump.h"' '#include "cli/command_table.h"'
    put cli/command_table.h '#pragma once'
    put bench/store_bench.cpp '#include "exchange/pack_send.h"'
}

@test "the tree itself keeps to its layers, with no upward include beyond the platform's two" {
    run "$check"
    assert_success
    assert_output ""

    # Only the platform's allocation and fatal reports cross upward; every
    # other lower layer reaches what it needs through a hook.
    run grep -v -e '^#' -e '^ *$' "$VOK_SOURCE_DIR/scripts/layer-allowlist"
    assert_success
    assert_output "platform -> base/report/memory.h  # allocation that never fails
platform -> base/report/report.h  # fatal and error reports"
}

@test "a small clean tree passes and every kind of crossing include fails naming its edge" {
    make_clean_tree
    run "$check" tree
    assert_success

    # file | the added include line | the edge reported
    local cases=(
        'objects/store/store.cpp|#include "refs/store/ref_store.h"|objects/store/store.cpp -> refs/store/ref_store.h: objects/ may use base/, platform/'
        'platform/posix/files.cpp|#include "base/report/report.h"|platform/posix/files.cpp -> base/report/report.h: platform/ may use only itself'
        'base/text/text.cpp|#include "cli/command_table.h"|base/text/text.cpp -> cli/command_table.h'
        'refs/store/ref_store.h|#include "objects/commands/cat.h"|refs/store/ref_store.h -> objects/commands/cat.h: only cli/ and commands/'
        'base/text/text.cpp|#include "base/repo/setup.h"|base/text/text.cpp -> base/repo/setup.h: base/text/ is below base/repo/'
        'base/config/config.cpp|#include "base/process/run.h"|base/config/config.cpp -> base/process/run.h: base/config/ is below base/process/'
        'base/files/io.h|#include "base/config/config.h"|base/files/io.h -> base/config/config.h: base/files/ is below base/config/'
        'base/files/io_test.cpp|#include "base/repo/setup.h"|base/files/io_test.cpp -> base/repo/setup.h: base/files/ is below base/repo/'
        'base/repo/setup_test_support.h|#include "objects/store/store.h"|base/repo/setup_test_support.h -> objects/store/store.h: base/ may use platform/'
        'base/misc/helper.cpp|#include "base/text/text.h"|base/misc/helper.cpp -> base/text/text.h: base/misc/ is in no module of base/ (modules: report < output.h < text < time'
        'base/helper.cpp|#include "base/text/text.h"|base/helper.cpp -> base/text/text.h: base/helper.cpp is in no module of base/'
        'objects/store/store.cpp|#include "refs/hooks/ref_hooks.h"|objects/store/store.cpp -> refs/hooks/ref_hooks.h: objects/ may use base/, platform/'
        'platform/posix/files.cpp|#include "base/config/config.h"|platform/posix/files.cpp -> base/config/config.h: platform/ may use only itself'
        'base/text/text.cpp|#include "base/output/color.h"|base/text/text.cpp -> base/output/color.h: base/text/ is below base/output/'
        'base/output/color.h|#include "base/process/run.h"|base/output/color.h -> base/process/run.h: base/output/ is below base/process/'
        'base/report/report.h|#include "base/output/output.h"|base/report/report.h -> base/output/output.h: base/report/ is below base/output/output.h'
        'base/output/output.cpp|#include "base/text/text.h"|base/output/output.cpp -> base/text/text.h: base/output/output.cpp is a bottom module'
        'base/output/output.cpp|#include "base/output/color.h"|base/output/output.cpp -> base/output/color.h: base/output/output.cpp is a bottom module'
        'base/output/output.h|#include "base/repo/setup.h"|base/output/output.h -> base/repo/setup.h: base/output/output.h is a bottom module'
        'exchange/pack_send.cpp|#include "fuzz/fatal_jump.h"|exchange/pack_send.cpp -> fuzz/fatal_jump.h'
        'objects/store/store.cpp|#include "refs/store/ref_test_support.h"|objects/store/store.cpp -> refs/store/ref_test_support.h: test-support headers serve only tests'
        'tools/codepage/codepage.cpp|#include "platform/platform.h"|tools/codepage/codepage.cpp -> platform/platform.h: tools/ shares nothing'
        'objects/store/store.cpp|#include "../../refs/store/ref_store.h"|objects/store/store.cpp -> refs/store/ref_store.h'
        'objects/store/store.cpp|#include <refs/store/ref_store.h>|objects/store/store.cpp -> refs/store/ref_store.h'
        'objects/store/store.cpp|  #  include "index/file/staging_index.h"|objects/store/store.cpp -> "index/file/staging_index.h": not a file of the tree'
        'misc/helper.cpp|#include "base/text/text.h"|misc/helper.cpp -> base/text/text.h: misc/ is in no layer'
    )
    local entry file line edge
    for entry in "${cases[@]}"; do
        IFS='|' read -r file line edge <<< "$entry"
        make_clean_tree
        mkdir -p "tree/$(dirname "$file")"
        printf '%s\n' "$line" >> "tree/$file"
        run "$check" tree
        [ "$status" -eq 1 ] || { echo "$file + $line: status $status"; return 1; }
        [[ "$output" == *"$edge"* ]] || { echo "$file + $line: $output"; return 1; }
    done
}

@test "an allowlisted crossing passes only with a reason and while it is used" {
    make_clean_tree
    printf '%s\n' '#include "refs/store/ref_store.h"' >> tree/objects/store/store.cpp
    mkdir -p tree/scripts

    # allowlist text | expected status | expected text
    local cases=(
        'objects/store -> refs/store/ref_store.h  # the store reads references|0|'
        'objects/store/store.cpp -> refs  # the store reads references|0|'
        'objects/store -> refs/store/ref_store.h|1|scripts/layer-allowlist:1: objects/store -> refs/store/ref_store.h has no reason'
        'objects/store -> refs/store/ref_store.h #   |1|has no reason'
        'objects/store refs/store/ref_store.h  # no arrow|1|scripts/layer-allowlist:1: not an entry'
        'objects/tree -> refs  # a folder that includes nothing upward|1|objects/store/store.cpp -> refs/store/ref_store.h'
    )
    local entry text expected message
    for entry in "${cases[@]}"; do
        IFS='|' read -r text expected message <<< "$entry"
        printf '%s\n' "$text" > tree/scripts/layer-allowlist
        run "$check" tree
        [ "$status" -eq "$expected" ] || { echo "$text: status $status: $output"; return 1; }
        [[ "$output" == *"$message"* ]] || { echo "$text: $output"; return 1; }
    done

    # An entry no include needs any more is reported for removal.
    make_clean_tree
    mkdir -p tree/scripts
    printf '%s\n' '# why' 'objects/store -> refs  # the store reads references' > tree/scripts/layer-allowlist
    run "$check" tree
    assert_failure 1
    assert_output --partial "scripts/layer-allowlist:2: objects/store -> refs allows no upward include any more"
}

@test "a copy of the tree fails once an inverted upward include comes back, inside base/ too" {
    local folder
    mkdir copy
    for folder in cli base objects refs index diff history exchange platform tools fuzz bench scripts; do
        [ ! -d "$VOK_SOURCE_DIR/$folder" ] || cp -R "$VOK_SOURCE_DIR/$folder" copy/
    done
    run "$check" copy
    assert_success

    printf '%s\n' '#include "objects/pack/pack_read.h"' >> copy/base/report/memory.cpp
    printf '%s\n' '#include "base/repo/setup.h"' >> copy/base/files/path.cpp
    printf '%s\n' '#include "refs/store/ref_store.h"' >> copy/objects/store/replace_lookup.cpp
    run "$check" copy
    assert_failure 1
    assert_output --partial "base/report/memory.cpp -> objects/pack/pack_read.h: base/ may use platform/"
    assert_output --partial "base/files/path.cpp -> base/repo/setup.h: base/files/ is below base/repo/"
    assert_output --partial "objects/store/replace_lookup.cpp -> refs/store/ref_store.h: objects/ may use base/, platform/"
}
