/* Scripting functions of the bridge stub: set, before the program's
 * operations run, what each function of the bridge C interface answers.
 * Texts are stored as given (not copied) and must stay valid while in use. */
#ifndef LUMAROLL_BRIDGE_STUB_BRIDGE_STUB_H_
#define LUMAROLL_BRIDGE_STUB_BRIDGE_STUB_H_

#ifdef __cplusplus
extern "C" {
#endif

void photos_test_set_access(int rc);
/* What photos_access_problem answers while access is refused (a copy of
 * `text`, or NULL, the default); with access granted it answers NULL. */
void photos_test_set_access_problem(const char* text);
/* What photos_set_library answers for a non-empty path (0 by default, when
 * it keeps a copy of the path); NULL or "" always gives -1. */
void photos_test_set_library_rc(int rc);
/* The last path photos_set_library took, or NULL. */
const char* photos_test_library_path(void);
void photos_test_set_albums(const char* json);
void photos_test_set_assets(const char* json);
void photos_test_set_tree(const char* json);
void photos_test_set_export_rc(int rc);
void photos_test_set_export_originals_rc(int rc);
void photos_test_set_backup_all_rc(int rc);
void photos_test_set_albums_null(void);
void photos_test_set_assets_null(void);
void photos_test_set_tree_null(void);
void photos_test_set_export_preview_json(const char* json);
void photos_test_set_export_original_json(const char* json);
/* The answers of the exports with flags, whatever the flags; NULL (the
 * default) answers NULL. */
void photos_test_set_export_preview_with_flags_json(const char* json);
void photos_test_set_export_original_with_flags_json(const char* json);
/* The codes of the batch functions with flags, whatever the flags; 0 by
 * default. */
void photos_test_set_export_with_flags_rc(int rc);
void photos_test_set_export_originals_with_flags_rc(int rc);
void photos_test_set_backup_all_with_flags_rc(int rc);

/* The answer of photos_check_output_dir_json, whatever the directory; "{}"
 * (any directory may be written) by default, NULL answers NULL. */
void photos_test_set_check_output_dir_json(const char* json);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMAROLL_BRIDGE_STUB_BRIDGE_STUB_H_ */
