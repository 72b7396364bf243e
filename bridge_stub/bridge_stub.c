/* The bridge stub: an implementation of the bridge C interface that answers
 * every call from values scripted in advance and touches no photo library. */
#include "bridge_stub/bridge_stub.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/photokit_bridge.h"

/* Keeps one scripted answer per bridge function in file-level variables: the photos_test_ setters
   write them, and the photos_ functions return the stored code or a fresh heap copy of the stored
   text. Arguments are ignored except by photos_set_library, which checks and copies its path. The
   variables last for the whole process and nothing resets them together, so a caller has to
   restore what it changed. Apart from the cancel flag they are plain variables without locking, so
   scripting has to finish before another thread calls the bridge functions. */
static int stub_access_rc = 0;
static const char* stub_albums_json = "{\"albums\":[]}";
/* Kept apart from the text, so a listing can answer NULL while its text stays stored; only the
   text setter turns the switch off again. */
static int stub_albums_null = 0;
static const char* stub_assets_json = "{\"assets\":[]}";
static int stub_assets_null = 0;
static const char* stub_tree_json = "{\"collections\":[]}";
static int stub_tree_null = 0;
static int stub_export_rc = 0;
static int stub_export_originals_rc = 0;
static int stub_backup_all_rc = 0;
static int stub_export_with_flags_rc = 0;
static int stub_export_originals_with_flags_rc = 0;
static int stub_backup_all_with_flags_rc = 0;
/* These texts need no separate null switch: NULL is itself a valid setting, and maybe_alloc_json
   turns it into a NULL answer. */
static const char* stub_export_preview_json = NULL;
static const char* stub_export_original_json = NULL;
static const char* stub_export_preview_with_flags_json = NULL;
static const char* stub_export_original_with_flags_json = NULL;
static const char* stub_check_output_dir_json = "{}";
static const char* stub_access_problem = NULL;
static int stub_set_library_rc = 0;
/* The last path photos_set_library took, copied; NULL before the first. */
static char* stub_library_path = NULL;
/* Written from the interrupt thread while the worker is inside another call. */

static atomic_int stub_cancelled = 0;

/* A fresh malloc'd copy of text, or NULL when the heap is exhausted. */
static char* alloc_json(const char* text) {
  size_t n = strlen(text);
  /* n leaves out the terminator, so one more byte is reserved: for "{}" n is 2, three bytes are
     allocated and copy[2] gets the zero. */
  char* copy = malloc(n + 1);
  if (copy == NULL) return NULL;
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

/* Adds the NULL case that alloc_json cannot take, since strlen needs a real string. A NULL result
   therefore means either a NULL script or a failed allocation. */
static char* maybe_alloc_json(const char* text) {
  return text == NULL ? NULL : alloc_json(text);
}

void photos_test_set_access(int rc) { stub_access_rc = rc; }

void photos_test_set_access_problem(const char* text) {
  stub_access_problem = text;
}

void photos_test_set_library_rc(int rc) { stub_set_library_rc = rc; }

/* Lends the stub's own copy: the caller must not free it, and the next successful
   photos_set_library does, which leaves an earlier pointer stale. */
const char* photos_test_library_path(void) { return stub_library_path; }

/* json must not be NULL, because photos_list_albums_json hands it to strlen unchecked;
   photos_test_set_albums_null gives a NULL answer instead. Clearing the switch here makes the
   latest of the two calls win. */
void photos_test_set_albums(const char* json) {
  stub_albums_json = json;
  stub_albums_null = 0;
}

void photos_test_set_assets(const char* json) {
  stub_assets_json = json;
  stub_assets_null = 0;
}

void photos_test_set_tree(const char* json) {
  stub_tree_json = json;
  stub_tree_null = 0;
}

void photos_test_set_export_rc(int rc) { stub_export_rc = rc; }
void photos_test_set_export_originals_rc(int rc) {
  stub_export_originals_rc = rc;
}
void photos_test_set_backup_all_rc(int rc) { stub_backup_all_rc = rc; }
void photos_test_set_export_with_flags_rc(int rc) {
  stub_export_with_flags_rc = rc;
}
void photos_test_set_export_originals_with_flags_rc(int rc) {
  stub_export_originals_with_flags_rc = rc;
}
void photos_test_set_backup_all_with_flags_rc(int rc) {
  stub_backup_all_with_flags_rc = rc;
}
void photos_test_set_albums_null(void) { stub_albums_null = 1; }
void photos_test_set_assets_null(void) { stub_assets_null = 1; }
void photos_test_set_tree_null(void) { stub_tree_null = 1; }

void photos_test_set_export_preview_json(const char* json) {
  stub_export_preview_json = json;
}

void photos_test_set_export_original_json(const char* json) {
  stub_export_original_json = json;
}

void photos_test_set_export_preview_with_flags_json(const char* json) {
  stub_export_preview_with_flags_json = json;
}

void photos_test_set_export_original_with_flags_json(const char* json) {
  stub_export_original_with_flags_json = json;
}

int photos_request_access(void) { return stub_access_rc; }

int photos_set_library(const char* path) {
  if (path == NULL || path[0] == '\0') return -1;
  /* A scripted code returns before anything is stored, so photos_test_library_path keeps giving
     the earlier path. */
  if (stub_set_library_rc != 0) return stub_set_library_rc;
  /* The new copy is made before the old one is freed: a failed allocation leaves the earlier path
     in place, and a path that points at the stored copy itself can still be read. */
  char* copy = alloc_json(path);
  if (copy == NULL) return -1;
  free(stub_library_path);
  stub_library_path = copy;
  return 0;
}

char* photos_access_problem(void) {
  /* A text scripted while the access code is 0 stays hidden until the code becomes nonzero, for
     example -7. */
  return stub_access_rc == 0 ? NULL : maybe_alloc_json(stub_access_problem);
}

char* photos_list_albums_json(void) {
  return stub_albums_null ? NULL : alloc_json(stub_albums_json);
}

char* photos_list_assets_json(const char* album_id) {
  (void)album_id;
  return stub_assets_null ? NULL : alloc_json(stub_assets_json);
}

char* photos_export_preview_json(const char* asset_id, const char* output_dir,
                                 int target_size, int index) {
  (void)asset_id;
  (void)output_dir;
  (void)target_size;
  (void)index;
  return maybe_alloc_json(stub_export_preview_json);
}

char* photos_export_original_json(const char* asset_id, const char* output_dir,
                                  int index) {
  (void)asset_id;
  (void)output_dir;
  (void)index;
  return maybe_alloc_json(stub_export_original_json);
}

char* photos_export_preview_with_flags_json(const char* asset_id,
                                            const char* output_dir,
                                            int target_size, int index,
                                            int flags) {
  (void)asset_id;
  (void)output_dir;
  (void)target_size;
  (void)index;
  (void)flags;
  /* Reads its own variable, not the plain export's, so the answer shows which of the two functions
     was called. */
  return maybe_alloc_json(stub_export_preview_with_flags_json);
}

char* photos_export_original_with_flags_json(const char* asset_id,
                                             const char* output_dir, int index,
                                             int flags) {
  (void)asset_id;
  (void)output_dir;
  (void)index;
  (void)flags;
  return maybe_alloc_json(stub_export_original_with_flags_json);
}

char* photos_list_tree_json(void) {
  return stub_tree_null ? NULL : alloc_json(stub_tree_json);
}

int photos_export_album_previews(const char* album_id, const char* output_dir,
                                 int target_size) {
  (void)album_id;
  (void)output_dir;
  (void)target_size;
  return stub_export_rc;
}

int photos_export_album_originals(const char* album_id,
                                  const char* output_dir) {
  (void)album_id;
  (void)output_dir;
  return stub_export_originals_rc;
}

int photos_backup_all(const char* output_dir, int target_size, int originals) {
  (void)output_dir;
  (void)target_size;
  (void)originals;
  return stub_backup_all_rc;
}

int photos_export_album_previews_with_flags(const char* album_id,
                                            const char* output_dir,
                                            int target_size, int flags) {
  (void)album_id;
  (void)output_dir;
  (void)target_size;
  (void)flags;
  return stub_export_with_flags_rc;
}

int photos_export_album_originals_with_flags(const char* album_id,
                                             const char* output_dir,
                                             int flags) {
  (void)album_id;
  (void)output_dir;
  (void)flags;
  return stub_export_originals_with_flags_rc;
}

int photos_backup_all_with_flags(const char* output_dir, int target_size,
                                 int originals, int flags) {
  (void)output_dir;
  (void)target_size;
  (void)originals;
  (void)flags;
  return stub_backup_all_with_flags_rc;
}

void photos_test_set_check_output_dir_json(const char* json) {
  stub_check_output_dir_json = json;
}

char* photos_check_output_dir_json(const char* output_dir) {
  (void)output_dir;
  return maybe_alloc_json(stub_check_output_dir_json);
}

void photos_request_cancel(void) {
  /* Relaxed order is enough because no other data is published through the flag; repeated calls
     just store 1 again. */
  atomic_store_explicit(&stub_cancelled, 1, memory_order_relaxed);
}

/* Pairs with the malloc in alloc_json; NULL is accepted because free ignores it. */
void photos_free_string(char* s) { free(s); }
