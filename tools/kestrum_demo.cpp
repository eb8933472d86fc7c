// Demonstration program: shows what the toolkit can do on this machine.
#include <iostream>

#include "kestrum/ids.hpp"

int main() {
    std::cout << "kestrum demo\n";
    std::cout << "fresh identifier: " << kestrum::new_uuid_hex() << "\n";
    std::cout << "chroma identifier: " << kestrum::new_uuid_upper_hyphenated() << "\n";
    std::cout << "round_half_even(2.5) = " << kestrum::round_half_even(2.5) << "\n";
    return 0;
}
