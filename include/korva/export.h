/*
 * KORVA_CPP_API marks the declarations that libkorvacpp exports. Everything
 * else in the library is compiled with hidden visibility.
 */
#ifndef KORVA_EXPORT_H
#define KORVA_EXPORT_H

#if defined(_WIN32)
#  if defined(KORVA_CPP_BUILDING)
#    define KORVA_CPP_API __declspec(dllexport)
#  else
#    define KORVA_CPP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KORVA_CPP_API __attribute__((visibility("default")))
#else
#  define KORVA_CPP_API
#endif

#endif
