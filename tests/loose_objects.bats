#!/usr/bin/env bats
# The commands on loose objects: count-objects, prune-packed and
# unpack-file.

load test_helper

setup_repo() {
    vok init -q repo 2>/dev/null
    cd repo
}

# Sum of the sizes of the given files, in KiB as the count shows it.
kib_of() {
    if [ $# -eq 0 ]; then echo 0; return; fi
    echo $(( $(stat -c %s "$@" | awk '{ s += $1 } END { print s }') >> 10 ))
}

loose_files() {
    find .vok/objects -path '*/objects/[0-9a-f][0-9a-f]/*' -type f | sort
}

@test "count-objects counts loose objects, their room, packs and garbage" {
    setup_repo
    run --separate-stderr vok count-objects
    assert_success
    assert_output "0 objects, 0 kilobytes"

    for i in $(seq 1 12); do seq 1 $((i * 500)) >f$i; vok hash-object -w f$i >/dev/null; done
    first=$(vok hash-object -w f1)
    run --separate-stderr vok count-objects
    assert_output "12 objects, $(kib_of $(loose_files)) kilobytes"

    # A name that starts as an object's takes room but is no object; any
    # other name is garbage. Both show in verbose mode.
    dir=.vok/objects/${first:0:2}
    head -c 5000 /dev/zero >"$dir/${first:2}.old"
    echo stray >"$dir/stray"
    run --separate-stderr vok count-objects
    assert_output "12 objects, $(kib_of $(loose_files | grep -v /stray)) kilobytes"
    echo "$first" | vok pack-objects .vok/objects/pack/pack >/dev/null
    run --separate-stderr vok count-objects -v
    assert_success
    pack=$(ls .vok/objects/pack/*.pack)
    assert_output "count: 12
size: $(kib_of $(loose_files | grep -v /stray))
in-pack: 1
packs: 1
size-pack: $(kib_of "$pack" "${pack%.pack}.idx")
prune-packable: 1
garbage: 2"
    [[ "$stderr" =~ "$dir/stray" ]]
    [[ "$stderr" =~ "$dir/${first:2}.old" ]]
    run vok count-objects extra
    assert_failure 129
}

@test "prune-packed removes loose copies of packed objects; a dry run changes nothing" {
    setup_repo
    for i in $(seq 1 20); do echo "text $i" >f$i; vok hash-object -w f$i >>ids; done
    head -n 8 ids | vok pack-objects .vok/objects/pack/pack >/dev/null
    before=$(loose_files)
    run --separate-stderr vok prune-packed -n
    assert_success
    [ "$(printf '%s\n' "$output" | wc -l)" -eq 8 ]
    for id in $(head -n 8 ids); do
        [[ "$output" =~ "rm -f .vok/objects/${id:0:2}/${id:2}" ]]
    done
    [ "$(loose_files)" = "$before" ]
    # An empty fan-out directory stays through a dry run too.
    empty=$(for d in $(seq 0 255); do printf '%02x\n' "$d"; done | grep -vxF -f <(cut -c1-2 ids) | head -1)
    mkdir ".vok/objects/$empty"
    vok prune-packed --dry-run -q
    [ -d ".vok/objects/$empty" ]

    run --separate-stderr vok prune-packed
    assert_success
    assert_output ""
    [ "$(loose_files | wc -l)" -eq 12 ]
    for id in $(head -n 8 ids); do
        [ ! -e ".vok/objects/${id:0:2}/${id:2}" ]
        [ "$(vok cat-file -t "$id")" = blob ]
    done
    for id in $(tail -n 12 ids); do [ -e ".vok/objects/${id:0:2}/${id:2}" ]; done
    [ ! -d ".vok/objects/$empty" ]
    for id in $(head -n 8 ids); do
        if ! grep -q "^${id:0:2}" <(tail -n 12 ids); then [ ! -d ".vok/objects/${id:0:2}" ]; fi
    done
    run vok prune-packed extra
    assert_failure 129
}

@test "unpack-file writes a blob into a new private file at the top and prints its name" {
    setup_repo
    printf 'line one\nline two\0binary\n' >blob
    id=$(vok hash-object -w blob)
    mkdir sub
    name=$(cd sub && vok unpack-file "$id")
    [[ "$name" =~ ^\.merge_file_[A-Za-z0-9]{6}$ ]]
    cmp "$name" blob
    if ! on_windows; then
        [ "$(stat -c %a "$name")" = 600 ]
    fi
    second=$(cd sub && vok unpack-file "$id")
    [ "$second" != "$name" ]

    tree=$(printf '100644 blob %s\tblob\n' "$id" | vok mktree)
    while read -r want args; do
        run --separate-stderr vok unpack-file $args
        assert_failure "$want"
    done <<EOF
128 $tree
128 no-such-name
129
129 $id $id
EOF
}
