// The shapes of views people build, for the tests that build them in each way people do.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace mapshapes {

// The shapes of views people build, n lines of each, oldest first: projects side by side; one
// root with exclusions under it, each carving the root; projects each followed by an exclusion
// that carves it; projects under a folder of 100 characters.
struct Shape {
    const char* name;
    std::function<std::string(int i)> line;  // line i; line 0 comes first
};
inline const Shape shapes[] = {
    {"projects",
     [](int i) {
         const std::string p = "p" + std::to_string(i);
         return "//depot/" + p + "/... //ws/" + p + "/...";
     }},
    {"exclusions under a root",
     [](int i) {
         const std::string p = "p" + std::to_string(i);
         return i == 0 ? std::string("//depot/... //ws/...")
                       : "-//depot/" + p + "/... //ws/" + p + "/...";
     }},
    {"carving exclusions",
     [](int i) {
         const std::string p = "p" + std::to_string(i / 2);
         return i % 2 ? "-//depot/" + p + "/tmp/... //ws/" + p + "/tmp/..."
                      : "//depot/" + p + "/... //ws/" + p + "/...";
     }},
    {"long folder",
     [](int i) {
         const std::string p = "/p" + std::to_string(i);
         return "//depot/" + std::string(100, 'f') + p + "/... //ws" + p + "/...";
     }},
};

inline std::vector<std::string> ShapeLines(const Shape& shape, int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(shape.line(i));
    return lines;
}

// Paths that lines of the view map, and paths below what they exclude, on either side: the
// halves of a line in every few and of the line after it, with their "..." filled; and a path
// that no line maps.
inline std::vector<std::string> Probes(const std::vector<std::string>& lines) {
    std::vector<std::string> paths{"//other/a/f"};
    for (size_t at = 0; at < lines.size(); at += 1 + lines.size() / 40) {
        for (size_t i = at; i < std::min(at + 2, lines.size()); ++i) {
            std::string l = lines[i][0] == '-' ? lines[i].substr(1) : lines[i];
            const size_t blank = l.find(' ');
            for (std::string half : {l.substr(0, blank), l.substr(blank + 1)})
                paths.push_back(half.replace(half.find("..."), 3, "a/f"));
        }
    }
    return paths;
}

}  // namespace mapshapes
