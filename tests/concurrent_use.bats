#!/usr/bin/env bats
# A repository in use by several commands at once: deletions while the
# packed-references file is being rewritten, lookups of references and
# objects that another command has just packed, and log expiry while
# references move. Where an interleaving can be staged (a held lock, a
# command that waits for its next line of input) it is; the rest runs a
# bounded number of rounds.

load test_helper

setup() {
    common_setup
    export VOK_TEMPLATE_DIR= VOK_CONFIG_NOSYSTEM=1
    export VOK_AUTHOR_NAME="Noor Haddad" VOK_AUTHOR_EMAIL=noor.haddad@example.org
    export VOK_COMMITTER_NAME="Noor Haddad" VOK_COMMITTER_EMAIL=noor.haddad@example.org
    vok init -q repo 2>/dev/null
    cd repo
    echo one >file
    vok add file
    vok commit -q -m one
    C1=$(vok rev-parse HEAD)
}

@test "a deletion while a packing run holds the packed file fails and keeps the reference" {
    vok branch old
    vok tag old-tag
    vok pack-refs --all
    local -a cases=(
        "branch -D doomed|refs/heads/doomed"
        "tag -d doomed|refs/tags/doomed"
        "update-ref -d refs/heads/doomed|refs/heads/doomed"
    )
    for case in "${cases[@]}"; do
        words=${case%|*} name=${case#*|}
        vok update-ref "$name" "$C1"
        # A packing run has read the loose reference and is writing the new
        # file under its lock; it replaces the file once the deletion is done.
        { cat .vok/packed-refs; printf '%s %s\n' "$C1" "$name"; } >.vok/packed-refs.lock
        run --separate-stderr vok $words
        mv .vok/packed-refs.lock .vok/packed-refs
        assert_failure 1
        [[ "$stderr" == *packed-refs.lock* ]] || { echo "$words: $stderr"; return 1; }
        [ "$(vok rev-parse --verify -q "$name")" = "$C1" ]
        # Once the run is over the deletion goes through, from the file as
        # it is then.
        run --separate-stderr vok $words
        assert_success
        run vok rev-parse --verify -q "$name"
        assert_failure
        ! grep -q " $name\$" .vok/packed-refs
    done
    [ "$(vok rev-parse old)" = "$C1" ] && [ "$(vok rev-parse old-tag)" = "$C1" ]
}

@test "the log expiry that gc runs succeeds while references move" {
    echo two >file
    vok commit -q -a -m two
    C2=$(vok rev-parse HEAD)
    for i in $(seq 1 40); do vok branch "b$i"; done
    # Another command moves the branches round and round until the runs
    # are over (and at most a few hundred times).
    (
        value=$C1
        for round in $(seq 1 400); do
            [ -e ../stop ] && break
            vok update-ref "refs/heads/b$((round % 40 + 1))" "$value" 2>/dev/null || :
            [ "$value" = "$C1" ] && value=$C2 || value=$C1
        done
    ) 3>&- &
    mover=$!
    failed=0
    for run in 1 2 3 4 5; do
        vok reflog expire --all 2>>../errors || failed=$((failed + 1))
    done
    touch ../stop
    wait "$mover"
    [ "$failed" = 0 ] || { cat ../errors; return 1; }
    # Only the warning for a reference locked at that moment may show.
    ! grep -v "is locked by another process; its log is left as it is" ../errors
}

@test "names asked for one by one are found after another command packed their references and objects" {
    # cat-file --batch-check answers one line at a time: between two
    # questions, other commands pack. A name that is missing is answered at
    # once, so it marks the end of each batch of answers.
    mkfifo ../questions ../answers
    vok cat-file --batch-check <../questions >../answers 2>../errors 3>&- &
    reader=$!
    exec 5>../questions 6<../answers
    batch=0
    # ask NAME...: the answers to the names, one per line.
    ask() {
        batch=$((batch + 1))
        printf '%s\n' "$@" "end-of-batch-$batch" >&5
        local line
        while IFS= read -r -t 20 line <&6; do
            [ "$line" = "end-of-batch-$batch missing" ] && return 0
            printf '%s\n' "$line"
        done
        echo "no answer to batch $batch"
        return 1
    }
    # The head's object and a name found nowhere: the reader has read the
    # packed references and the pack directory.
    [ "$(ask HEAD nothing-here)" = "$C1 commit $(vok cat-file -s "$C1")
nothing-here missing" ]
    # Each round packs what is new and asks for it in one way.
    local -a rounds=("abbreviated id" "full id" "reference")
    for round in "${rounds[@]}"; do
        echo "$round" >file
        vok commit -q -a -m "$round"
        case $round in
        "abbreviated id") id=$(vok rev-parse HEAD^{tree}) name=${id:0:12} type=tree ;;
        "full id") id=$(vok rev-parse HEAD) name=$id type=commit ;;
        reference) id=$(vok rev-parse HEAD) name=fresh type=commit && vok branch fresh ;;
        esac
        vok pack-refs --all
        vok repack -d -q
        [ -z "$(find .vok/objects -type f ! -path '*/pack/*')" ] && [ ! -e .vok/refs/heads/fresh ]
        answer=$(ask "$name")
        [ "$answer" = "$id $type $(vok cat-file -s "$id")" ] ||
            { echo "$round: $answer"; cat ../errors; return 1; }
    done
    exec 5>&- 6<&-
    wait "$reader"
}
