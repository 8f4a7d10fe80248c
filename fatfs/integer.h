// Fixed-width names used throughout the file-system interface.
#ifndef FATFS_INTEGER_H
#define FATFS_INTEGER_H

#include <stdint.h>

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint16_t WCHAR;
typedef uint32_t DWORD;
typedef uint64_t QWORD;

#endif
