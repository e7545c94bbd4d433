/* Marks the declarations that the shared library exports; everything else in
 * it is hidden. Included from C as well as C++. */

#ifndef STRPACK_COMMON_EXPORT_H_
#define STRPACK_COMMON_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define STRPACK_EXPORT __attribute__((visibility("default")))
#else
#define STRPACK_EXPORT
#endif

#endif /* STRPACK_COMMON_EXPORT_H_ */
