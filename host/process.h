#pragma once
#include <windows.h>
extern HMODULE g_module;
