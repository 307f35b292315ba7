#pragma once

#include <string>
#include <string_view>
#include <vector>

// The first four blank-separated words of the text's first line: the names a text
// target picks its look-ups by from its own input.
inline std::vector<std::string> FirstLineWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == '\n' || c == '\r') break;
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            if (words.size() == 4) break;
            continue;
        }
        word += c;
    }
    if (!word.empty() && words.size() < 4) words.push_back(std::move(word));
    return words;
}
