// doorhost's options in one table: each option's name, whether it takes a
// value, the check of that value and its lines in --help. doorhost's parser
// reads it, and so does the lookup of a running doorhost's run directory
// (doorhost --list, doorwatch --host), which must skip every option's value.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hostlib {

enum class HostValue {
    None,    // a switch
    Text,    // any text: an address, a directory, a file
    Number,  // a decimal number from low to high
};

struct HostOption {
    std::string_view name;
    HostValue value;
    long low = 0, high = 0;  // a number's range
    // Why a value is refused; empty for a number: "NAME needs a number" when
    // it is missing, "NAME takes a number from LOW to HIGH" when it is wrong.
    std::string_view refusal;
    bool (*valid)(const char* text) = nullptr;  // a text's further check, or null
    std::string_view help;                      // its lines in --help
};

// Every option, in --help's order.
std::span<const HostOption> HostOptions();
// The option of that name, or null.
const HostOption* FindHostOption(std::string_view name);

// Checks the value that follows option (null when the command line ends):
// true, with a number's value in *number; false with the reason in *why.
bool CheckHostOptionValue(const HostOption& option, const char* value, long* number, std::string* why);

// A decimal number that is the whole text, from low to high.
bool ParseDecimal(const char* text, long low, long high, long* value);

// The options' part of --help: every option's lines in order.
std::string HostOptionsHelp();

}  // namespace hostlib
