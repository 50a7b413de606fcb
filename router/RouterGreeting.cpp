#include "router/RouterGreeting.h"

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string fromFirstLetter(std::string answer) {
    std::size_t first = 0;
    while (first < answer.size() && !isAsciiLetter(answer[first]))
        ++first;
    answer.erase(0, first);
    return answer;
}
