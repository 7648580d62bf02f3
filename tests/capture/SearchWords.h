#pragma once

// The words of a recognised text as search sees them, for tests that compare what two readings found.

#include <cctype>
#include <cstddef>
#include <set>
#include <string>

namespace tavorin::testing {

// Lower case, runs of two or more letters and digits.
inline std::set<std::string> wordsOf(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            if (word.size() >= 2) words.insert(word);
            word.clear();
        }
    }
    return words;
}

// How many words of `a` are also in `b`.
inline std::size_t shared(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t n = 0;
    for (const std::string& w : a) n += b.count(w);
    return n;
}

}  // namespace tavorin::testing
