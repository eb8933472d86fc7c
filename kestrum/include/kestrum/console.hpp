// The console of a program: everything here writes UTF-8, so on Windows the
// console's output code page is set to UTF-8 while the program runs and put
// back when it ends. Elsewhere (and without a console) nothing changes.
#pragma once

namespace kestrum {

// Sets the console's output code page to UTF-8 (65001) and arranges for the
// earlier one to come back at exit (std::atexit). Call it once, first thing
// in main; later calls do nothing.
void use_utf8_console();

// Puts the earlier code page back now (for a program that ends by _Exit);
// nothing when use_utf8_console changed nothing.
void restore_console();

// The console's output code page; 0 where there is none or off Windows.
unsigned console_output_code_page();

}  // namespace kestrum
