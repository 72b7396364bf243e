/* The bridge C interface: the one contract between the photos module and
 * whatever implements access to the photo library (the platform bridge or the
 * scripted stub). Texts are NUL-terminated UTF-8; every returned text is a
 * malloc'd block owned by the caller and released with photos_free_string. */
#ifndef LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_
#define LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_

#ifdef __cplusplus
extern "C" {
#endif

int photos_request_access(void);
char* photos_list_albums_json(void);
char* photos_list_assets_json(const char* album_id);
char* photos_export_preview_json(const char* asset_id, const char* output_dir,
                                 int target_size, int index);
char* photos_export_original_json(const char* asset_id, const char* output_dir,
                                  int index);
char* photos_list_tree_json(void);
int photos_export_album_previews(const char* album_id, const char* output_dir,
                                 int target_size);
int photos_export_album_originals(const char* album_id, const char* output_dir);
int photos_backup_all(const char* output_dir, int target_size, int originals);
void photos_request_cancel(void);
void photos_free_string(char* s);

/* Additions to the eleven functions above, which keep their behaviour. */

/* Keys the single exports' documents may carry beside the ones they always
 * have; a reader that does not know them loses nothing.
 * - "cause" (string), in an error document: why, as far as the platform
 *   knows ("No space left on device", a decoder's first line of text).
 * - "output" (true), in an error document: the output directory itself
 *   failed (it is missing, not a directory or not writable, or its file
 *   system is full, over quota, read-only or failing), so every later export
 *   into it would fail as well.
 * - "current" (true), in a success document: the output was already current
 *   and kept (PHOTOS_EXPORT_UPDATE), not written again. */

/* Flags of the exports below, OR-ed together. */
/* Keep an output that is already current instead of writing it again, and
 * replace a stale one under its own name. A preview is current when the file
 * under its name (a regular file, not a link, readable) has the photo's
 * modification time and the pixel size the render would give for the target
 * size (and, where the library gives the asset a modification date for its
 * metadata, carries that date as its xmp:MetadataDate, which moves when the
 * user edits a title or a keyword); a current preview of the same asset under
 * another index is renamed to its name. An original is current when the file
 * under its base name has the source's size and modification time; a stale
 * one is replaced under the base name, never written beside it under an
 * index-prefixed name (unless a directory holds the base name, where the
 * index-prefixed name is checked and replaced the same way). Nothing is ever
 * deleted. A current output is answered like a written one. */
#define PHOTOS_EXPORT_UPDATE 1
/* Originals only: the file is named by its index-prefixed name (as when its
 * base name is taken), because an earlier asset of the same output directory
 * has the same file name and owns the base name. With PHOTOS_EXPORT_UPDATE,
 * the file under that name is checked and replaced as above; so two assets
 * of one name never replace each other's copy. Previews ignore it: their
 * names carry the index always. */
#define PHOTOS_EXPORT_INDEXED_NAME 2
/* Previews only: keep the photo's place (GPS coordinates and place names) in
 * the preview's metadata, which leaves it out otherwise. Originals ignore it:
 * they are copied byte for byte. */
#define PHOTOS_EXPORT_KEEP_LOCATION 4
/* Originals only: beside each original written (or kept), an XMP sidecar
 * named after it with ".xmp" appended, holding the library's metadata of the
 * asset (title, caption, keywords, favourite as a rating, people, date taken,
 * place); where the library keeps none, a sidecar beside the library's file
 * ("<name>.xmp" or "<stem>.xmp") is copied instead, and else none is written.
 * A sidecar that cannot be written fails the asset's export. Previews
 * ignore it: they carry the metadata themselves. */
#define PHOTOS_EXPORT_SIDECAR 8

/* photos_export_preview_json and photos_export_original_json with `flags`;
 * flags 0 gives exactly their answers. A flag bit not defined above gives
 * the error document {"error": "unsupported export flags"}. */
char* photos_export_preview_with_flags_json(const char* asset_id,
                                            const char* output_dir,
                                            int target_size, int index,
                                            int flags);
char* photos_export_original_with_flags_json(const char* asset_id,
                                             const char* output_dir, int index,
                                             int flags);

/* photos_export_album_previews, photos_export_album_originals and
 * photos_backup_all with `flags`; flags 0 gives exactly their behaviour and
 * answers. With PHOTOS_EXPORT_UPDATE every asset is exported as the single
 * export with that flag does, and a current output kept counts as written.
 * For originals, the first asset of the call whose base name (its original
 * file name, or its sanitized identifier where that name cannot be one
 * entry) is a given name owns that name in its output directory; every
 * later one of that name there is exported with PHOTOS_EXPORT_INDEXED_NAME
 * too, so that two assets of one name keep separate copies from run to run.
 * PHOTOS_EXPORT_KEEP_LOCATION and PHOTOS_EXPORT_SIDECAR apply to every asset.
 * The batch names the files itself: PHOTOS_EXPORT_INDEXED_NAME, or a bit not
 * defined above, is answered with PHOTOS_BATCH_UNSUPPORTED_FLAGS before
 * anything is looked at or created. The other answers are those of the
 * functions without flags: a count of assets written, or -1 to -4. */
#define PHOTOS_BATCH_UNSUPPORTED_FLAGS (-5)
int photos_export_album_previews_with_flags(const char* album_id,
                                            const char* output_dir,
                                            int target_size, int flags);
int photos_export_album_originals_with_flags(const char* album_id,
                                             const char* output_dir, int flags);
int photos_backup_all_with_flags(const char* output_dir, int target_size,
                                 int originals, int flags);

/* Whether an export may write into `output_dir`: {} when it may, else
 * {"error": message}, for an output directory that is the library folder or
 * lies inside it once links are resolved (a part of it that does not exist
 * yet counts as written). Creates and writes nothing. */
char* photos_check_output_dir_json(const char* output_dir);

/* Chooses the photo library that every later function reads: the directory
 * `path`, told by what it holds (a Photos library bundle holding
 * database/Photos.sqlite, a device's Media folder holding
 * PhotoData/Photos.sqlite beside DCIM/, else a folder of pictures), in place
 * of the one LUMAROLL_LIBRARY names or the pictures folder. Call it before
 * photos_request_access. 0 when taken; -1 for NULL or a text that is empty
 * or not UTF-8, which leaves the choice as it was. */
int photos_set_library(const char* path);

/* Why the last photos_request_access refused access, as one sentence that
 * names the library's path and the cause (a missing folder, a file, an
 * unreadable or damaged database, a library of Photos 4 or older), in a
 * malloc'd text released with photos_free_string; NULL when access was not
 * refused or nothing more is known. */
char* photos_access_problem(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_ */
