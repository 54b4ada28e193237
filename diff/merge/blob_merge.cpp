/*
 * Produces one merged text for a path from up to three blobs. With both sides present it reads
 * them, takes the common blob or the lines both sides share as the base, and gives the three texts
 * to the path's merge driver. With one side and no common blob it returns that side's text
 * unmerged. Inputs are released before returning, and the result passes to the caller.
 */
#include "diff/merge/blob_merge.h"

#include <cstdlib>
#include <string>

#include "base/report/memory.h"
#include "diff/merge/merge_driver.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

namespace {

const char our_label[] = "ours";
const char their_label[] = "theirs";

// Reads a blob; false when it is missing or of another type.
bool read_blob(blob_rec *blob, mem_file *out)
{
    // A blob of another type is freed and treated as missing, so *out holds either a full text or
    // null with size 0.
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(blob->object.id, &type, &size, nullptr);
    if (data && type != obj_type_blob) {
        free(data);
        data = nullptr;
    }
    out->data = static_cast<char *>(data);
    out->size = data ? size : 0;
    return data != nullptr;
}

// The lines that both texts share, in order: the stand-in for a common
// version that does not exist.
void shared_lines(const mem_file *ours, const mem_file *theirs, mem_file *out)
{
    // Walks the changes from ours to theirs and keeps our lines between them. For ours a, b, c and
    // theirs a, x, c the one change has old_start 1 and old_count 1: a is kept, at moves to 2, and
    // the last call keeps c.
    ldiff_lines our_lines, their_lines;
    ldiff_lines_split(ours, &our_lines);
    ldiff_lines_split(theirs, &their_lines);
    ldiff_params params{0};
    ldiff_change *script = ldiff_compute(&our_lines, &their_lines, &params);
    std::string text;
    long at = 0;
    auto keep_until = [&](long end) {
        for (; at < end; at++)
            text.append(our_lines.lines[at].start, our_lines.lines[at].length);
    };
    for (ldiff_change *change = script; change; change = change->next) {
        keep_until(change->old_start);
        at = change->old_start + change->old_count;
    }
    keep_until(our_lines.count);
    ldiff_free_script(script);
    ldiff_lines_free(&our_lines);
    ldiff_lines_free(&their_lines);
    // Copied to an allocation of its own, because release later frees the base like a blob that
    // was read.
    out->data = mem_dup_bytes(text.data(), text.size());
    out->size = text.size();
}

void release(mem_file *file)
{
    free(const_cast<char *>(file->data));
    file->data = nullptr;
    file->size = 0;
}

} // namespace

char *fmerge_blob_texts(const char *path, blob_rec *common, blob_rec *ours, blob_rec *theirs,
                        size_t *size)
{
    *size = 0;
    if (!ours || !theirs) {
        // One side missing while a common version exists means a deletion, for which there is no
        // text to merge.
        blob_rec *only = ours ? ours : theirs;
        if (!only || common)
            return nullptr;
        mem_file text{nullptr, 0};
        if (!read_blob(only, &text))
            return nullptr;
        *size = text.size;
        return const_cast<char *>(text.data);
    }

    // All three start as null, so the releases at the end hold even when a read failed and the
    // later ones never ran.
    mem_file base{nullptr, 0}, mine{nullptr, 0}, yours{nullptr, 0};
    char *merged = nullptr;
    if (read_blob(ours, &mine) && read_blob(theirs, &yours)) {
        bool have_base = true;
        if (common)
            have_base = read_blob(common, &base);
        else
            shared_lines(&mine, &yours, &base);
        if (have_base) {
            mem_file result{nullptr, 0};
            int status = fmerge_run_driver(&result, path, &base, nullptr, &mine, our_label,
                                           &yours, their_label, 0);
            // A positive status still comes with a text, conflict regions included, and is
            // returned; only a negative status or missing data counts as failure.
            if (status >= 0 && result.data) {
                merged = const_cast<char *>(result.data);
                *size = result.size;
            } else {
                fmerge_free_result(&result);
            }
        }
    }
    release(&base);
    release(&mine);
    release(&yours);
    return merged;
}
