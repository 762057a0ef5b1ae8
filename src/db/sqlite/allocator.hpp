// The memory this program gives SQLite, and the larger name tables it lets
// a schema load build.
//
// SQLite keeps a schema's tables, indexes, triggers and foreign keys in
// hash tables keyed by name. Such a table asks for twice as many buckets as
// it holds entries, but never for more than 1 KiB (64 buckets, the
// library's SQLITE_MALLOC_SOFT_LIMIT), and then takes as many buckets as the
// block it got back can hold. On a file of thousands of tables every name
// lookup walks a chain of hundreds of names, and loading such a schema,
// which parses every CREATE statement and looks names up all along, grows
// with the square of its size: 40,000 tables took 2.5 s here.
//
// While one of our connections loads its schema (`SchemaLoadScope`, on that
// thread), a request of exactly 1 KiB, the capped size, is answered with a
// larger block: 2 KiB for the first of the load, four times the one before
// for each next, up to 8 MiB; past that, 1 KiB again. A table that outgrows
// its block asks again, so the schema's tables get blocks in step with
// their growth: a schema of 5,000 tables loads in a fifth less time, one of
// 40,000 in a tenth of it. Another request of 1 KiB during the load gets a
// larger block as well; the extra memory stays untouched, and the sizes
// rise geometrically to the bound, so a load hands out at most 11 MiB more
// than asked.
//
// A load also writes a large schema into fresh memory: on the machines we
// run on the first touch of a 4 KiB page costs more than filling it, and
// the schema of 5,000 tables touches a few thousand pages, a third of its
// load. Past its first MiB, a load cuts its blocks (up to 512 KiB each)
// one after the other from regions of 2 MiB of huge-page memory taken from
// the answers' chunk pool (db/common/text_chunks.hpp; the rest of a larger
// kept block stays there), one fault for each region. The
// blocks the load frees (each CREATE statement's parse leaves three times
// the schema's own bytes behind) serve its next blocks of the same size, and
// a block freed or grown right after it was cut is given back or grown in
// place; so the regions hold about the schema itself. A freed block stays
// cut once its load is over, until the last block of its region is freed:
// the region then goes back to the pool.
//
// Outside a load, and for every other size, the allocator does what
// SQLite's own does in this build: the heap, with each block's size kept in
// the 8 bytes before it.
#pragma once

#include <cstdint>

namespace tw::sqlite {

//! Installs the allocator (and turns SQLite's allocation statistics off)
//! before SQLite's first use; a static initialiser calls it. Answers
//! whether the allocator is SQLite's: false when SQLite was already in use.
bool install_allocator();

//! Whether SQLite allocates through `install_allocator`'s methods.
bool allocator_installed();

//! Enlarged blocks handed out so far, in the whole process (for tests).
std::uint64_t enlarged_blocks();

//! Blocks cut from regions so far, in the whole process (for tests).
std::uint64_t region_blocks();

//! Marks the schema load of one connection on this thread while it lives.
//! Scopes do not nest.
class SchemaLoadScope {
 public:
  SchemaLoadScope();
  ~SchemaLoadScope();
  SchemaLoadScope(const SchemaLoadScope&) = delete;
  SchemaLoadScope& operator=(const SchemaLoadScope&) = delete;
};

}  // namespace tw::sqlite
