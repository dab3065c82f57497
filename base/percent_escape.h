#pragma once

#include <string>

// Appends byte as "%XX" with upper-case hex digits.
void AppendPercentEscape(std::string& out, unsigned char byte);
