#pragma once
// The library's page cache, with its truncation at the end of every transaction made cheap again.
//
// When a b-tree balance puts its new pages in order it parks one page under a number past the lock-byte
// page for a moment (262,145 at 4 KiB pages). The default cache then holds that number as the highest
// it has seen, and the truncation that ends each transaction walks every cached page looking for pages
// above the database's end, until a truncation resets the mark. This cache passes every call to the
// default one and only skips a truncation that can have nothing to remove: it keeps the highest number
// of a page fetched or moved in, with the numbers a page was moved to past that mark set aside until
// the page leaves them.

namespace kiv::sqlite {

// Installs it in place of the default cache; must come before the library is initialised, so the
// connection and VFS code call it first. Once per process; when the library was initialised already
// the default cache stays.
void use_page_cache();

}  // namespace kiv::sqlite
