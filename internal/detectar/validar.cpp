// Check-digit validators. Candidates arrive as the patterns matched them, but these functions
// are also fine with any text: what they cannot read is not valid.
#include "detectar/reglas.h"

#include <cstdint>
#include <string>

namespace qvl::detectar {
namespace {

bool esDigito(char c) { return c >= '0' && c <= '9'; }

// Upper case as Unicode maps it, for the only characters a pattern can hand over here: ASCII
// letters, and the two lower-case letters outside ASCII whose capitals are ASCII ("ſ" -> "S",
// "ı" -> "I"; the IBAN pattern matches "ſ" for "s" under case folding). Anything else is kept,
// and then fails the checks that require ASCII.
std::string mayusculas(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      r.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      r.push_back('S');
      ++i;
    } else if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      r.push_back('I');
      ++i;
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r;
}

// Decimal digits only, at most nine of them (every number read here is shorter): no sign,
// no overflow.
bool leerEntero(std::string_view s, int64_t& n) {
  if (s.empty() || s.size() > 9) return false;
  n = 0;
  for (char c : s) {
    if (!esDigito(c)) return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

// What the separator patterns remove: \s is tab, newline, form feed, carriage return and space.
bool esEspacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

bool dniValido(std::string_view numero, std::string_view letra) {
  int64_t n = 0;
  if (!leerEntero(numero, n)) return false;
  static constexpr std::string_view kLetras = "TRWAGMYFPDXBNJZSQVHLCKE";
  std::string l = mayusculas(letra);
  return l.size() == 1 && l[0] == kLetras[n % 23];
}

bool ibanValido(std::string_view candidato) {
  std::string limpio;
  for (char c : candidato)
    if (!esEspacio(c) && c != '-') limpio.push_back(c);
  limpio = mayusculas(limpio);
  if (limpio.size() < 15 || limpio.size() > 34) return false;
  // ^[A-Z]{2}\d{2}[A-Z0-9]+$
  for (size_t i = 0; i < limpio.size(); ++i) {
    char c = limpio[i];
    bool letra = c >= 'A' && c <= 'Z';
    if (i < 2 ? !letra : i < 4 ? !esDigito(c) : !(letra || esDigito(c))) return false;
  }
  if (limpio.compare(0, 2, "ES") == 0 && limpio.size() != 24) return false;
  // ISO 13616: country and check digits moved to the end, letters as 10..35, mod 97.
  std::string girado = limpio.substr(4) + limpio.substr(0, 4);
  int resto = 0;
  for (char c : girado) {
    if (esDigito(c)) {
      resto = (resto * 10 + (c - '0')) % 97;
    } else {
      int v = c - 'A' + 10;
      resto = (resto * 10 + v / 10) % 97;
      resto = (resto * 10 + v % 10) % 97;
    }
  }
  return resto == 1;
}

bool cifValido(std::string_view candidato) {
  std::string s = mayusculas(candidato);
  if (s.size() != 9) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  int suma = 0;
  for (int i = 1; i <= 7; ++i) {
    char c = s[static_cast<size_t>(i)];
    if (!esDigito(c)) return false;
    int d = c - '0';
    if (i % 2 == 0) {
      suma += d;
    } else {
      int doble = 2 * d;
      suma += doble / 10 + doble % 10;
    }
  }
  int control = (10 - suma % 10) % 10;
  char letra = "JABCDEFGHI"[control];
  char digito = static_cast<char>('0' + control);
  char primera = s[0], ultima = s[8];
  if (std::string_view("PQRSNW").find(primera) != std::string_view::npos) return ultima == letra;
  if (std::string_view("ABEH").find(primera) != std::string_view::npos) return ultima == digito;
  return ultima == letra || ultima == digito;
}

bool nssValido(std::string_view candidato) {
  std::string limpio;
  for (char c : candidato)
    if (!esEspacio(c) && c != '/' && c != '-') limpio.push_back(c);
  if (limpio.size() != 12) return false;
  int64_t provincia = 0, base = 0, control = 0;
  if (!leerEntero(std::string_view(limpio).substr(0, 2), provincia)) return false;
  if (!((provincia >= 1 && provincia <= 53) || provincia == 66)) return false;
  // The ten-digit base does not fit leerEntero's nine; read it in two parts.
  int64_t alta = 0, baja = 0;
  if (!leerEntero(std::string_view(limpio).substr(0, 5), alta) ||
      !leerEntero(std::string_view(limpio).substr(5, 5), baja) ||
      !leerEntero(std::string_view(limpio).substr(10, 2), control))
    return false;
  base = alta * 100000 + baja;
  return control == base % 97;
}

bool tarjetaValida(std::string_view candidato) {
  std::string digitos;
  for (char c : candidato)
    if (esDigito(c)) digitos.push_back(c);
  if (digitos.size() < 13 || digitos.size() > 19) return false;
  return luhn(digitos);
}

bool luhn(std::string_view digitos) {
  int suma = 0;
  bool doblar = false;
  for (size_t i = digitos.size(); i-- > 0;) {
    char c = digitos[i];
    if (!esDigito(c)) return false;
    int d = c - '0';
    if (doblar) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    suma += d;
    doblar = !doblar;
  }
  return suma % 10 == 0;
}

}  // namespace qvl::detectar
