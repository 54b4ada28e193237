// Finding the packs whose objects other packs already hold.
#include "objects/commands/pack_redundant.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "platform/platform.h"

namespace {

// Works out which local packs can go while the rest still hold each needed object. Loading turns a
// pack into a record on one of two global lists, with a full id list and a second list that starts
// as its copy. The command strips from the second lists what other packs or the ignore list hold;
// a pack with ids left must stay, the others are candidates. What the kept packs leave uncovered
// goes to a search over growing combinations of candidates. The steps rely on this order and on id
// lists being sorted without duplicates.
const char redundant_usage[] =
    "vok pack-redundant [--verbose] [--alt-odb] (--all | <pack-filename>...)";

// Nodes come in blocks of this many bytes.
constexpr size_t pool_block_bytes = 4096;
constexpr size_t pool_block_nodes = 512;

// Head of the pool, chained through next. Blocks are not given back to the heap, because their
// nodes end up spread over many lists.
redund_id_node *free_nodes;
// Both lists hold the full records and grow at the front, so they run in reverse order of loading.
redund_pack *local_packs;
redund_pack *alternate_packs;
int load_alternates;
int verbose;

redund_id_node *take_node(const unsigned char *id)
{
    if (!free_nodes) {
        size_t count = pool_block_bytes / sizeof(redund_id_node);
        // With 8-byte pointers a node takes 16 bytes, so 4096 / 16 gives 256 and this floor raises
        // the refill to 512 nodes.
        if (count < pool_block_nodes)
            count = pool_block_nodes;
        redund_id_node *block =
            static_cast<redund_id_node *>(mem_alloc(count * sizeof(redund_id_node)));
        for (size_t i = 0; i < count; i++) {
            block[i].next = free_nodes;
            free_nodes = &block[i];
        }
    }
    redund_id_node *node = free_nodes;
    free_nodes = node->next;
    // A node from the pool still points at the next free one; without this reset a list ending in
    // it would run on into the pool.
    node->next = nullptr;
    node->id = id;
    return node;
}

void give_node(redund_id_node *node)
{
    node->next = free_nodes;
    free_nodes = node;
}

// Compares bytes as unsigned values from the first on, the order in which the merge walks expect
// their lists.
int id_cmp(const unsigned char *a, const unsigned char *b)
{
    return memcmp(a, b, content_id_size);
}

// The tail after the list changed in the middle.
void fix_tail(redund_id_list *list)
{
    list->tail = nullptr;
    for (redund_id_node *node = list->head; node; node = node->next)
        list->tail = node;
}

uint64_t pack_total_size(const pack_handle *pack)
{
    return pack->pack_size + pack->index_size;
}

// How many ids the two sorted lists share.
uint32_t count_shared(const redund_id_list *a, const redund_id_list *b)
{
    uint32_t shared = 0;
    const redund_id_node *x = a->head, *y = b->head;
    // Equal ids advance both sides and unequal ones only the smaller side, so one pass is enough:
    // {1, 3, 5} and {3, 5, 7} share 2.
    while (x && y) {
        int cmp = id_cmp(x->id, y->id);
        if (cmp == 0)
            shared++;
        if (cmp <= 0)
            x = x->next;
        if (cmp >= 0)
            y = y->next;
    }
    return shared;
}

// Removes from each unique list the ids that both packs hold.
void remove_shared(redund_pack *p, redund_pack *q)
{
    redund_id_node **p_link = &p->unique_ids.head, **q_link = &q->unique_ids.head;
    // The walk compares the full lists, which stay unchanged, and not the unique ones. For an id
    // held by packs A, B and C, the pair A-B strips it from A and B, and the pair A-C can still
    // see it in A and strip it from C.
    const redund_id_node *x = p->all_ids.head, *y = q->all_ids.head;
    while (x && y) {
        int cmp = id_cmp(x->id, y->id);
        if (cmp == 0) {
            for (redund_id_list *list : {&p->unique_ids, &q->unique_ids}) {
                // A reference to the cursor itself, so each unique list is resumed where the last
                // shared id left it instead of being searched again from the head.
                redund_id_node **&link = list == &p->unique_ids ? p_link : q_link;
                while (*link && id_cmp((*link)->id, x->id) < 0)
                    link = &(*link)->next;
                // The id may be gone already, stripped while an earlier pair was compared; then
                // there is nothing to remove or count.
                if (*link && id_cmp((*link)->id, x->id) == 0) {
                    redund_id_node *gone = *link;
                    *link = gone->next;
                    give_node(gone);
                    list->count--;
                }
            }
        }
        if (cmp <= 0)
            x = x->next;
        if (cmp >= 0)
            y = y->next;
    }
    // The unlinking above goes through head and next only, so a removed last node would leave tail
    // pointing into the pool.
    fix_tail(&p->unique_ids);
    fix_tail(&q->unique_ids);
}

// A copy of the record alone: its id lists stay those of the record.
redund_pack *copy_record(const redund_pack *record)
{
    redund_pack *copy = static_cast<redund_pack *>(mem_alloc(sizeof(redund_pack)));
    *copy = *record;
    // The copied link would otherwise drag the rest of the source list along.
    copy->next = nullptr;
    return copy;
}

// Frees a list of copies made by copy_record.
void free_copies(redund_pack *list)
{
    // Frees the records only. Their id nodes are shared with the originals in the global lists and
    // must not go back to the pool here.
    while (redund_pack *copy = list) {
        list = copy->next;
        free(copy);
    }
}

// Reads ids, one a line, into the sorted ignore list.
void read_ignored_ids(redund_id_list *ignored)
{
    // Room for 40 hex digits, the newline and the terminating null.
    char line[42];
    while (fgets(line, sizeof(line), stdin)) {
        unsigned char *id = static_cast<unsigned char *>(mem_alloc(content_id_size));
        if (hex_to_content_id(line, id))
            fatal_exit("bad object id on standard input: %s", line);
        size_t before = ignored->count;
        redund_insert_id(ignored, id);
        // An unchanged count means the id was a duplicate and no node points at this buffer.
        // Otherwise the list's node keeps using it, so it has to stay allocated.
        if (ignored->count == before)
            free(id);
    }
}

// The cheapest combination of candidates that holds every missing id,
// trying one pack, then two, and so on; appended to the minimal set.
void cover_missing(redund_pack *candidates, const redund_id_list *missing, redund_pack **minimal)
{
    std::vector<redund_pack *> order;
    for (redund_pack *c = candidates; c; c = c->next)
        order.push_back(c);
    unsigned total = static_cast<unsigned>(order.size());
    std::vector<unsigned> chosen(total + 1), best(total + 1);
    unsigned i;
    // The first n with any covering choice ends the search, so fewer packs win over fewer bytes:
    // two packs of 10 MiB are preferred to three of 1 MiB. Sizes only decide between choices of
    // equal n.
    for (unsigned n = 1; n <= total; n++) {
        for (i = 0; i < n; i++)
            chosen[i] = i;
        bool found = false;
        uint64_t best_size = 0;
        do {
            // Each trial works on its own copy, since removal consumes the list; the nodes return
            // to the pool right after the test.
            redund_id_list left = redund_copy_ids(missing);
            uint64_t size = 0;
            for (i = 0; i < n && left.count; i++) {
                redund_remove_ids(&left, &order[chosen[i]]->all_ids);
            }
            bool covers = left.count == 0;
            redund_free_ids(&left);
            // In a do-while loop this jumps to the condition, so the next combination is still
            // produced.
            if (!covers)
                continue;
            for (i = 0; i < n; i++)
                size += pack_total_size(order[chosen[i]]->pack);
            // The strict comparison keeps the earliest of several choices with the same size.
            if (!found || size < best_size) {
                found = true;
                best_size = size;
                std::copy(chosen.begin(), chosen.begin() + n, best.begin());
            }
        } while (redund_combinations(chosen.data(), n, total));
        if (found) {
            for (i = 0; i < n; i++) {
                // Copies are used because linking the candidate itself would change its next and
                // break the candidates list.
                redund_pack *copy = copy_record(order[best[i]]);
                copy->next = *minimal;
                *minimal = copy;
            }
            return;
        }
    }
    fatal_exit("internal error: no complete set of packs was found");
}

void show_verbose(const redund_pack *minimal, const redund_id_list *all_objects)
{
    unsigned alternates = 0;
    // The count stays zero without --alt-odb, since redund_load_pack then skips these packs.
    for (const redund_pack *a = alternate_packs; a; a = a->next)
        alternates++;
    con_print_stream(stderr, "Alternate packs: %u\n", alternates);
    con_print_stream(stderr, "Packs that hold every object:\n");
    uint64_t size = 0;
    uint32_t duplicates = 0;
    for (const redund_pack *m = minimal; m; m = m->next) {
        con_print_stream(stderr, "\t%s\n", m->pack->name);
        size += pack_total_size(m->pack);
        // Starting at the pack after m compares each pair once and never a pack with itself.
        for (const redund_pack *o = m->next; o; o = o->next)
            duplicates += count_shared(&m->all_ids, &o->all_ids);
    }
    con_print_stream(stderr, "Objects held more than once among them: %u, their size: %llu KiB\n",
            duplicates, static_cast<unsigned long long>(size >> 10));
    con_print_stream(stderr, "Objects in the local packs: %u\n", all_objects->count);
    con_print_stream(stderr, "Redundant packs (with their indexes):\n");
}

} // namespace

void redund_append_id(redund_id_list *list, const unsigned char *id)
{
    redund_id_node *node = take_node(id);
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
}

void redund_insert_id(redund_id_list *list, const unsigned char *id)
{
    // Ids that arrive in ascending order are appended without a walk. An id equal to the tail
    // fails the test and is found as a duplicate below.
    if (!list->tail || id_cmp(list->tail->id, id) < 0) {
        redund_append_id(list, id);
        return;
    }
    redund_id_node **link = &list->head;
    while (*link && id_cmp((*link)->id, id) < 0)
        link = &(*link)->next;
    if (*link && id_cmp((*link)->id, id) == 0)
        return;
    // The tail needs no update: getting here means the tail's id is greater than the new one, so
    // the node lands before it.
    redund_id_node *node = take_node(id);
    node->next = *link;
    *link = node;
    list->count++;
}

redund_id_list redund_copy_ids(const redund_id_list *list)
{
    // Gives the copy nodes of its own but the same id pointers, so it can be cut down freely as
    // long as the ids stay in memory.
    redund_id_list copy = {nullptr, nullptr, 0};
    for (const redund_id_node *node = list->head; node; node = node->next)
        redund_append_id(&copy, node->id);
    return copy;
}

void redund_remove_ids(redund_id_list *list, const redund_id_list *other)
{
    redund_id_node **link = &list->head;
    const redund_id_node *y = other->head;
    while (*link && y) {
        int cmp = id_cmp((*link)->id, y->id);
        if (cmp < 0) {
            // Only the smaller id of list moves on here; y is kept, as it may still match a later
            // node.
            link = &(*link)->next;
            continue;
        }
        if (cmp == 0) {
            redund_id_node *gone = *link;
            *link = gone->next;
            // The link already points at the successor, so it must not advance after a removal.
            give_node(gone);
            list->count--;
        }
        y = y->next;
    }
    fix_tail(list);
}

void redund_free_ids(redund_id_list *list)
{
    while (redund_id_node *node = list->head) {
        list->head = node->next;
        give_node(node);
    }
    list->tail = nullptr;
    list->count = 0;
}

bool redund_combinations(unsigned *chosen, unsigned n, unsigned total)
{
    // The rightmost position that can still move right.
    unsigned i = n;
    // Position k can go no higher than total - n + k. With n = 2 and total = 4, {0, 3} has its
    // last position at the limit 3, so the step moves position 0 and gives {1, 2}. Needs n <=
    // total, as the arithmetic is unsigned.
    while (i > 0 && chosen[i - 1] == total - n + i - 1)
        i--;
    if (i == 0)
        return false;
    chosen[i - 1]++;
    // Positions to the right restart directly after their neighbour, the lowest values that keep
    // the choice ascending.
    for (unsigned j = i; j < n; j++)
        chosen[j] = chosen[j - 1] + 1;
    return true;
}

redund_pack *redund_packs_not_in(const redund_pack *list, const redund_pack *other)
{
    redund_pack *head = nullptr, **tail = &head;
    for (const redund_pack *p = list; p; p = p->next) {
        bool found = false;
        // Records are matched by their pack handle, because the lists hold different copies of a
        // record for the same pack.
        for (const redund_pack *o = other; o && !found; o = o->next)
            found = o->pack == p->pack;
        if (found)
            continue;
        *tail = copy_record(p);
        tail = &(*tail)->next;
    }
    return head;
}

redund_pack *redund_load_pack(pack_handle *pack)
{
    bool local = pack->flags & pack_flag_local;
    // Alternates' packs only count when asked for: verbose mode must not
    // change the answer.
    if (!local && !load_alternates)
        return nullptr;
    if (packidx_load(pack))
        return nullptr;
    redund_pack *record = static_cast<redund_pack *>(mem_alloc_zeroed(1, sizeof(redund_pack)));
    record->pack = pack;
    // Entries are taken in index order, which is ascending, so plain appending keeps the list
    // sorted. The ids point into the loaded index, which has to stay loaded.
    for (uint32_t i = 0; i < pack->object_count; i++)
        redund_append_id(&record->all_ids, packidx_entry_id(pack, i));
    record->unique_ids = redund_copy_ids(&record->all_ids);
    redund_pack **list = local ? &local_packs : &alternate_packs;
    record->next = *list;
    *list = record;
    return record;
}

int pack_redundant_command(int argc, const char **argv, const char *)
{
    if (argc == 2 && !strcmp(argv[1], "-h"))
        usage_exit(redundant_usage);
    int all = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *argument = argv[i];
        if (!strcmp(argument, "--")) {
            i++;
            break;
        }
        if (!strcmp(argument, "--all"))
            all = 1;
        else if (!strcmp(argument, "--verbose"))
            verbose = 1;
        else if (!strcmp(argument, "--alt-odb"))
            load_alternates = 1;
        else
            usage_exit(redundant_usage);
    }

    // Has to run before either branch walks pack_list_head.
    pack_prepare_list();
    if (all) {
        for (pack_handle *pack = pack_list_head; pack; pack = pack->next)
            redund_load_pack(pack);
    } else {
        for (; i < argc; i++) {
            const char *name = argv[i];
            // Names are matched as a substring of the pack path and the first hit wins, so a name
            // shorter than a full hex id is refused as too vague.
            if (strlen(name) < content_id_hex_size)
                fatal_exit("bad pack name: %s", name);
            pack_handle *pack = pack_list_head;
            while (pack && !strstr(pack->name, name))
                pack = pack->next;
            if (!pack)
                fatal_exit("pack not found: %s", name);
            redund_load_pack(pack);
        }
    }

    redund_id_list all_objects = {nullptr, nullptr, 0};
    for (redund_pack *p = local_packs; p; p = p->next)
        for (const redund_id_node *node = p->all_ids.head; node; node = node->next)
            redund_insert_id(&all_objects, node->id);
    // What an alternate holds need not be covered locally, so it leaves both the set to cover and,
    // below, the ids that force a pack to stay.
    for (redund_pack *a = alternate_packs; a; a = a->next)
        redund_remove_ids(&all_objects, &a->all_ids);
    for (redund_pack *p = local_packs; p; p = p->next)
        for (redund_pack *q = p->next; q; q = q->next)
            remove_shared(p, q);
    for (redund_pack *a = alternate_packs; a; a = a->next)
        for (redund_pack *p = local_packs; p; p = p->next)
            redund_remove_ids(&p->unique_ids, &a->all_ids);
    // On a terminal the read would wait for typing, so ids are read only from a pipe or file;
    // empty input ignores nothing.
    if (!compat_isatty(0)) {
        redund_id_list ignored = {nullptr, nullptr, 0};
        read_ignored_ids(&ignored);
        redund_remove_ids(&all_objects, &ignored);
        for (redund_pack *p = local_packs; p; p = p->next)
            redund_remove_ids(&p->unique_ids, &ignored);
    }

    redund_pack *minimal = nullptr, **minimal_tail = &minimal;
    redund_pack *candidates = nullptr, **candidates_tail = &candidates;
    for (redund_pack *p = local_packs; p; p = p->next) {
        // Picks the end of one of the two lists. A pack whose ids are all held elsewhere or
        // ignored has a count of zero and becomes a candidate, even if no other local pack holds
        // them.
        redund_pack ***tail = p->unique_ids.count ? &minimal_tail : &candidates_tail;
        **tail = copy_record(p);
        *tail = &(**tail)->next;
    }
    redund_id_list missing = redund_copy_ids(&all_objects);
    // Only objects shared solely among candidates remain after this, so the search deals with a
    // smaller list.
    for (redund_pack *m = minimal; m; m = m->next)
        redund_remove_ids(&missing, &m->all_ids);
    if (missing.count)
        cover_missing(candidates, &missing, &minimal);

    if (verbose)
        show_verbose(minimal, &all_objects);
    uint64_t redundant_size = 0;
    // Compared with the minimal set after cover_missing has added its choice, so candidates that
    // were not chosen are reported here.
    redund_pack *redundant = redund_packs_not_in(local_packs, minimal);
    for (redund_pack *r = redundant; r; r = r->next) {
        // The index beside the pack: its name with ".idx" for ".pack".
        size_t length = strlen(r->pack->name);
        // Drops the five characters of ".pack".
        mem_owned_text index_path(mem_dup_bytes(r->pack->name, length - 5));
        out_printf("%s.idx\n%s\n", index_path.text, r->pack->name);
        redundant_size += pack_total_size(r->pack);
    }
    if (verbose)
        con_print_stream(stderr, "Redundant packs take %llu MiB\n",
                static_cast<unsigned long long>(redundant_size >> 20));
    free_copies(redundant);
    free_copies(candidates);
    free_copies(minimal);
    return 0;
}
