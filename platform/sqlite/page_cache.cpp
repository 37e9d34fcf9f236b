/*
 * Puts a thin wrapper around SQLite's default page cache. Installation saves the default's methods
 * in g_base, and each cache made afterwards pairs a default cache with its own marks. Calls go to
 * the default cache; fetches and moves also raise or park page numbers, and truncation reads those
 * marks to decide whether the default has to walk its pages at all. The marks may be too high but
 * must not be too low, or a truncation would leave stale pages behind.
 */
#include "sqlite/page_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace kiv::sqlite {

namespace {

sqlite3_pcache_methods2 g_base{};

// Every page the default cache may hold has a number up to `high` or one of `parked`.
struct Cache {
  sqlite3_pcache* base = nullptr;
  // Only truncation lowers it: a page dropped by eviction or by an unpin leaves the mark as it
  // was, which costs at most a needless walk.
  unsigned high = 0;
  std::array<unsigned, 4> parked{};  // 0: a free place
};

Cache* cache_of(sqlite3_pcache* p) {
  return reinterpret_cast<Cache*>(p);
}

int x_init(void*) {
  return g_base.xInit(g_base.pArg);
}

void x_shutdown(void*) {
  if (g_base.xShutdown != nullptr) g_base.xShutdown(g_base.pArg);
}

sqlite3_pcache* x_create(int page_size, int extra_size, int purgeable) {
  auto* cache = static_cast<Cache*>(sqlite3_malloc(sizeof(Cache)));
  if (cache == nullptr) return nullptr;
  new (cache) Cache{};
  cache->base = g_base.xCreate(page_size, extra_size, purgeable);
  if (cache->base == nullptr) {
    sqlite3_free(cache);
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(cache);
}

void x_cachesize(sqlite3_pcache* p, int pages) {
  g_base.xCachesize(cache_of(p)->base, pages);
}

int x_pagecount(sqlite3_pcache* p) {
  return g_base.xPagecount(cache_of(p)->base);
}

bool is_parked(const Cache& cache, unsigned key) {
  return std::find(cache.parked.begin(), cache.parked.end(), key) != cache.parked.end();
}

// The mark moves only when a page comes back, since a lookup that finds or makes none adds nothing
// to the cache.
sqlite3_pcache_page* x_fetch(sqlite3_pcache* p, unsigned key, int create) {
  Cache& cache = *cache_of(p);
  sqlite3_pcache_page* page = g_base.xFetch(cache.base, key, create);
  if (page != nullptr && key > cache.high && !is_parked(cache, key)) cache.high = key;
  return page;
}

void x_unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  g_base.xUnpin(cache_of(p)->base, page, discard);
}

void x_rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  Cache& cache = *cache_of(p);
  g_base.xRekey(cache.base, page, old_key, new_key);
  // The page has left its old number: no other page holds it now.
  if (auto at = std::find(cache.parked.begin(), cache.parked.end(), old_key); at != cache.parked.end())
    *at = 0;
  // With high at 500, a page moved from 7 to 262145 takes a free place and high stays 500; moving
  // it on to another number frees the place again.
  if (new_key <= cache.high || is_parked(cache, new_key)) return;
  if (auto free = std::find(cache.parked.begin(), cache.parked.end(), 0u); free != cache.parked.end())
    *free = new_key;
  else
    cache.high = new_key;
}

// Removes the pages numbered limit and up. With high at 500 and nothing parked, limit 501 returns
// early, while limit 500 reaches the default cache. Limit 0 always does.
void x_truncate(sqlite3_pcache* p, unsigned limit) {
  Cache& cache = *cache_of(p);
  const bool above = cache.high >= limit || std::any_of(cache.parked.begin(), cache.parked.end(),
                                                        [limit](unsigned key) { return key >= limit; });
  if (!above) return;
  g_base.xTruncate(cache.base, limit);
  if (limit == 0) {
    cache.high = 0;
    cache.parked.fill(0);
    return;
  }
  // Limit 0 has returned above, so limit - 1 cannot wrap round.
  cache.high = std::min(cache.high, limit - 1);
  for (auto& key : cache.parked)
    if (key >= limit) key = 0;
}

void x_destroy(sqlite3_pcache* p) {
  Cache* cache = cache_of(p);
  g_base.xDestroy(cache->base);
  cache->~Cache();
  sqlite3_free(cache);
}

void x_shrink(sqlite3_pcache* p) {
  if (g_base.xShrink != nullptr) g_base.xShrink(cache_of(p)->base);
}

}  // namespace

void use_page_cache() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_pcache_methods2 base{};
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &base) != SQLITE_OK || base.xInit == nullptr) return;
    // Must be set before the wrapper is installed, as its functions call through g_base.
    g_base = base;
    sqlite3_pcache_methods2 methods{};
    methods.iVersion = 1;
    methods.pArg = nullptr;
    methods.xInit = x_init;
    methods.xShutdown = x_shutdown;
    methods.xCreate = x_create;
    methods.xCachesize = x_cachesize;
    methods.xPagecount = x_pagecount;
    methods.xFetch = x_fetch;
    methods.xUnpin = x_unpin;
    methods.xRekey = x_rekey;
    methods.xTruncate = x_truncate;
    methods.xDestroy = x_destroy;
    methods.xShrink = x_shrink;
    // Fails when the library is already initialised: the default cache then stays.
    (void)sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods);
  });
}

}  // namespace kiv::sqlite
