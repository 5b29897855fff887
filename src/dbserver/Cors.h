#pragma once
// Which web pages may use the LAN database server from a browser (cross-origin requests).
//
// The game's browser build is served from one origin and talks to the server at another, so
// the browser asks the server first (a preflight: OPTIONS with Access-Control-Request-Method)
// and reads a reply only when it names the page's origin in Access-Control-Allow-Origin. The
// server grants that to the origins it is given and to no other; it still answers everyone,
// as the browser is the one that withholds a reply from a page.
//
// An origin is "*" (any page) or scheme://host[:port] with scheme http or https. Origins are
// compared with scheme and host in lower case and the scheme's default port dropped, as a
// browser writes them.
#include <string>
#include <vector>

namespace tw::dbserver {

// The origin as it is compared, or false with `problem` saying what is wrong with `text`
// ("has a path, a query or a fragment", ...). "*" is not an origin here.
bool NormalizeOrigin(const std::string& text, std::string& normalized, std::string& problem);

class CorsPolicy {
public:
    // False with `error` naming the first origin that is not "*" or scheme://host[:port].
    bool Configure(const std::vector<std::string>& origins, std::string& error);
    bool enabled() const { return any_ || !origins_.empty(); }
    // Whether a request's Origin header is granted.
    bool Allows(const std::string& origin) const;
    // "any origin", or the origins as they are compared, joined with ", ".
    std::string Describe() const;

    // The methods a preflight may ask for, as Access-Control-Allow-Methods lists them.
    static const char* Methods();
    static bool AllowedMethod(const std::string& method);
    // Those of a preflight's Access-Control-Request-Headers the server accepts (Content-Type,
    // Authorization, Accept, Cache-Control, Last-Event-ID), as the request wrote them.
    static std::string AllowedHeaders(const std::string& requested);

private:
    bool any_ = false;
    std::vector<std::string> origins_;
};

}  // namespace tw::dbserver
