// catalogo: the one matching rule for domain patterns, and the built-in catalogues of AI APIs
// and AI web sites.
//
// A pattern is either plain ("example.com": that name and every name below it, with or
// without one leading "www.") or exact ("=example.com": that one name). Anything from the
// first "/" on is ignored; letter case (ASCII) does not matter; there are no wildcards.
// Names from the DNS may end in "." and still match.
//
// The catalogues are fixed tables built on first use and only read afterwards; every function
// here is stateless and safe to call from any number of threads.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::catalogo {

inline constexpr std::string_view kClaseAPI = "ia-api";
inline constexpr std::string_view kClaseWeb = "ia-web";

// `nombre` in ASCII lower case without one leading "www." (only when at least 4 bytes long).
std::string sinWww(std::string_view nombre);

// Whether `dominio` matches `patron` (see above). Never allocates.
bool Coincide(std::string_view dominio, std::string_view patron);

// Whether any pattern of `lista` matches `dominio`; an empty list gives false.
bool EnLista(std::string_view dominio, std::span<const std::string> lista);

// "ia-api" when a pattern of the API catalogue matches, else "ia-web" when one of the web
// catalogue does, else "". The API catalogue comes first, so a service whose whole domain is
// in both is an API. The result points at static text.
std::string_view Clasificar(std::string_view dominio);

// The built-in catalogues: plain patterns, lower case, no paths.
std::span<const std::string_view> CatalogoAPI();
std::span<const std::string_view> CatalogoWeb();

}  // namespace qvl::catalogo
