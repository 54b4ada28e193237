# The history that the walk and listing tests share, built with the
# plumbing commands only (hash-object, mktree, commit-tree, mktag,
# update-ref, symbolic-ref). Dates are offsets from 1700000000 (+0100).
#
#   commit  date  parents   message                what changes    names
#   A       1000            start the project      a.txt b.txt
#   B       1100  A         change a (Ilse)        a.txt
#   C       1200  A         change b               b.txt           light
#   F       1050  A         add f                  f.txt           side
#   G       1020  A         remote work            g.txt           origin/extra
#   M1      1300  B C       merge topic into main
#   M2      1310  C B       merge main into topic
#   D       1400  M1        add c (Ilse)           c.txt           v1 (annotated)
#   E       1500  M2        add e                  e.txt           topic
#   E2      1600  D         add e (picked)         e.txt
#   O       1700  E2 E F    merge three                            main, HEAD
#
# M1 and M2 cross: B and C are both merge bases of anything above them.
# c.txt changes on the main side only; E2 makes the change of E again; O
# has three parents. The log of main holds A B M1 D, then B M1 D again (a
# reset and a replay), then E2 and O, each "move to NAME".

fixture_blob() {
    printf '%s\n' "$1" | vok hash-object -w --stdin
}

# A tree of NAME=CONTENT pairs, given in name order.
fixture_tree() {
    local pair entries=""
    for pair in "$@"; do
        entries+="100644 blob $(fixture_blob "${pair#*=}")"$'\t'"${pair%%=*}"$'\n'
    done
    printf '%s' "$entries" | vok mktree
}

# fixture_commit TREE OFFSET AUTHOR MESSAGE PARENT...
fixture_commit() {
    local tree=$1 when=$((1700000000 + $2)) author=$3 message=$4
    shift 4
    local args=() parent
    for parent in "$@"; do args+=(-p "$parent"); done
    VOK_AUTHOR_NAME="${author% <*}" VOK_AUTHOR_EMAIL="$(expr "$author" : '.*<\(.*\)>')" \
        VOK_AUTHOR_DATE="$when +0100" VOK_COMMITTER_DATE="$when +0100" \
        vok commit-tree "$tree" "${args[@]}" <<<"$message"
}

# Moves main with a log entry at a fixed time.
fixture_move_main() {
    VOK_COMMITTER_DATE="$((1700005000 + $2)) +0100" vok update-ref -m "$3" refs/heads/main "$1"
}

# Builds the history in ./repo and writes "NAME ID" lines to ids.txt.
build_history_fixture() {
    export VOK_TEMPLATE_DIR=
    export VOK_COMMITTER_NAME="Tamsin Oakhurst" VOK_COMMITTER_EMAIL="tamsin@example.net"
    local ilse="Ilse Marrow <ilse.marrow@example.com>"
    local tamsin="Tamsin Oakhurst <tamsin@example.net>"
    vok init -q repo >/dev/null
    cd repo || return 1

    local t_a t_b t_c t_m t_d t_e t_e2 t_f t_g t_o
    t_a=$(fixture_tree a.txt=a1 b.txt=b1)
    t_b=$(fixture_tree a.txt=a2 b.txt=b1)
    t_c=$(fixture_tree a.txt=a1 b.txt=b2)
    t_m=$(fixture_tree a.txt=a2 b.txt=b2)
    t_d=$(fixture_tree a.txt=a2 b.txt=b2 c.txt=c1)
    t_e=$(fixture_tree a.txt=a2 b.txt=b2 e.txt=e1)
    t_e2=$(fixture_tree a.txt=a2 b.txt=b2 c.txt=c1 e.txt=e1)
    t_f=$(fixture_tree a.txt=a1 b.txt=b1 f.txt=f1)
    t_g=$(fixture_tree a.txt=a1 b.txt=b1 g.txt=g1)
    t_o=$(fixture_tree a.txt=a2 b.txt=b2 c.txt=c1 e.txt=e1 f.txt=f1)

    A=$(fixture_commit "$t_a" 1000 "$tamsin" "start the project")
    B=$(fixture_commit "$t_b" 1100 "$ilse" "change a" "$A")
    C=$(fixture_commit "$t_c" 1200 "$tamsin" "change b" "$A")
    M1=$(fixture_commit "$t_m" 1300 "$tamsin" "merge topic into main" "$B" "$C")
    M2=$(fixture_commit "$t_m" 1310 "$tamsin" "merge main into topic" "$C" "$B")
    D=$(fixture_commit "$t_d" 1400 "$ilse" "add c" "$M1")
    E=$(fixture_commit "$t_e" 1500 "$tamsin" "add e" "$M2")
    E2=$(fixture_commit "$t_e2" 1600 "$tamsin" "add e (picked)" "$D")
    F=$(fixture_commit "$t_f" 1050 "$tamsin" "add f" "$A")
    G=$(fixture_commit "$t_g" 1020 "$tamsin" "remote work" "$A")
    O=$(fixture_commit "$t_o" 1700 "$tamsin" "merge three" "$E2" "$E" "$F")

    V1=$(printf 'object %s\ntype commit\ntag v1\ntagger %s 1700001450 +0100\n\nfirst cut\n' \
        "$D" "$tamsin" | vok mktag)
    vok update-ref refs/tags/v1 "$V1"
    vok update-ref refs/tags/light "$C"
    vok update-ref refs/heads/topic "$E"
    vok update-ref refs/heads/side "$F"
    vok update-ref refs/remotes/origin/extra "$G"
    vok symbolic-ref HEAD refs/heads/main

    local step=0 value
    for value in A B M1 D B M1 D E2 O; do
        step=$((step + 10))
        fixture_move_main "${!value}" "$step" "move to $value"
    done

    local name
    for name in A B C M1 M2 D E E2 F G O V1; do
        printf '%s %s\n' "$name" "${!name}"
    done >../ids.txt
    cd .. || return 1
}

# Loads the NAME=ID variables from ids.txt in the given directory.
load_history_ids() {
    local name id
    while read -r name id; do
        printf -v "$name" '%s' "$id"
    done <"$1/ids.txt"
}

# The ids of a list of fixture names, one per line.
ids_of() {
    local name
    for name in "$@"; do
        [ -n "${!name:-}" ] || { echo "no fixture commit named '$name'" >&2; return 1; }
        printf '%s\n' "${!name}"
    done
}
