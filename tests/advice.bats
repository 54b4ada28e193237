#!/usr/bin/env bats
# The hints that the advice keys of the configuration switch off: each
# message keeps its own first line either way and loses only its hint
# when the key is false; a key without a value counts as true, and an
# unknown advice name changes nothing.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Tamsin Hollow" VOK_AUTHOR_EMAIL="tamsin@hollow.example"
    export VOK_COMMITTER_NAME="Tamsin Hollow" VOK_COMMITTER_EMAIL="tamsin@hollow.example"
    export VOK_EDITOR=true
    vok init -q repo
    cd repo
    printf 'alpha\nbeta\n' >words.txt
    vok add words.txt
    vok commit -q -m "Two words"
    vok branch base
    vok checkout -q -b other
    printf 'alpha\nBETA\n' >words.txt
    vok commit -q -a -m "Shout beta"
    vok checkout -q master
    printf 'alpha\nbeta!\n' >words.txt
    vok commit -q -a -m "Exclaim beta"
}

# conflicted: master merged with other, stopped on the conflict in words.txt.
conflicted() {
    run vok merge -q other
    assert_failure 1
    vok ls-files -u | grep -q words.txt
}

# A clean revert target with a local change in the way.
local_change() {
    vok checkout -q -b work base
    printf 'gamma\n' >more.txt
    vok add more.txt
    vok commit -q -m "Gamma"
    printf 'alpha\nbeta?\n' >words.txt
    vok add words.txt
}

@test "each hint follows its advice key; the message itself stays" {
    # setup|advice key|command|exit status|message (always)|hint (only with the key on)
    local rows=(
        "conflicted|resolveconflict|commit -m done|128|cannot commit: you have unmerged files.|mark each one resolved"
        "conflicted|resolveconflict|merge other|128|cannot merge: you have unmerged files.|mark each one resolved"
        "resolved|resolveconflict|merge other|128|You have not concluded your merge|Please, commit your changes before you can merge."
        "local_change|commitbeforemerge|revert HEAD|128|Your local changes would be overwritten by revert.|commit your changes or stash them"
        "local_change|commitbeforemerge|checkout master|1|Local changes to these files would be overwritten by changing branch:|Commit them or set them aside"
    )
    local start
    start=$(vok rev-parse HEAD)
    for row in "${rows[@]}"; do
        IFS='|' read -r prepare key command want message hint <<<"$row"
        for value in unset true false; do
            vok reset -q --hard
            vok checkout -q -f master
            vok reset -q --hard "$start"
            vok branch -D work >/dev/null 2>&1 || true
            rm -f .vok/MERGE_HEAD .vok/MERGE_MSG .vok/MERGE_MODE more.txt
            case $prepare in
            conflicted) conflicted ;;
            resolved) conflicted && vok add words.txt ;;
            local_change) local_change ;;
            esac
            vok config --unset "advice.$key" || true
            [ "$value" = unset ] || vok config "advice.$key" "$value"
            # shellcheck disable=SC2086
            run --separate-stderr vok $command
            [ "$status" -eq "$want" ] || fail "$prepare $key=$value, $command: status $status: $stderr $output"
            [[ "$stderr" == *"$message"* ]] || fail "$key=$value, $command: $stderr"
            if [ "$value" = false ]; then
                [[ "$stderr" != *"$hint"* ]] || fail "$key=$value, $command: hint shown: $stderr"
            else
                [[ "$stderr" == *"$hint"* ]] || fail "$key=$value, $command: no hint: $stderr"
            fi
            # Other advice keys do not touch this hint.
            if [ "$value" = false ]; then
                vok config "advice.$key" true
                vok config advice.pushnonfastforward false
                vok config advice.nosuchhint false
                run --separate-stderr vok $command
                [[ "$stderr" == *"$hint"* ]] || fail "$key: hint lost to another key: $stderr"
                vok config --unset advice.pushnonfastforward
                vok config --unset advice.nosuchhint
            fi
        done
        vok config --unset "advice.$key" || true
    done
    # Nothing was moved by the refused commands.
    [ "$(vok rev-parse master)" = "$start" ]
}

@test "an advice key without a value counts as true" {
    conflicted
    printf '[advice]\n\tresolveconflict\n' >>.vok/config
    run --separate-stderr vok commit -m done
    assert_failure 128
    [[ "$stderr" == *"mark each one resolved"* ]]
}
