#pragma once
// One command call of the page as the shell hands it over, and its answer.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace aufruf {

using json = nlohmann::ordered_json;

// Raw bytes, in either direction.
struct Bytes {
    std::string daten;
};

// The call's promise is rejected with this text.
struct Ablehnung {
    std::string text;
};

using Rueckgabe = std::variant<json, Bytes, Ablehnung>;

struct Aufruf {
    std::string name;
    // Exactly one of the two: JSON arguments or the raw body. The shell hands
    // JSON over as its text; the dispatcher reads it into `argumente` on the
    // thread the command runs on.
    std::optional<std::string> json_text;
    std::optional<json> argumente;
    std::optional<std::string> roh;
    // Request headers, names in lower case.
    std::map<std::string, std::string> kopf;
};

}  // namespace aufruf
