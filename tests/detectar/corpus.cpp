#include "corpus.h"

#include <random>
#include <string_view>
#include <vector>

namespace qvl::detectar::corpus {
namespace {

constexpr std::string_view kPalabras[] = {
    "el", "la", "de", "que", "y", "en", "un", "una", "se", "no", "por", "con", "su", "para",
    "como", "pero", "más", "muy", "sin", "vez", "sobre", "también", "hasta", "año", "dos",
    "entre", "así", "desde", "tiempo", "día", "bien", "poco", "después", "vida", "siempre",
    "nada", "cada", "menos", "nuevo", "algo", "mañana", "información", "cliente", "factura",
    "contrato", "reunión", "señor", "niño", "pingüino", "acción", "código", "función", "número",
    "cuenta", "clave", "tarjeta", "pasaporte", "teléfono", "correo", "token", "pin", "iban",
    "Madrid", "España", "Sevilla", "empresa", "pedido", "envío", "revisión", "informe",
    "médico", "paciente", "tratamiento", "ES", "CIF", "NIE", "DNI", "api", "secreto",
    "x", "z", "AB", "ref", "nº", "núm", "Ñandú", "ÁRBOL", "\xc5\xbf" "eguro", "\xe2\x84\xaa" "ilo",
};
constexpr std::string_view kSalud[] = {
    "alergia a la penicilina", "alergias al polen", "embarazada de 20 semanas", "embarazo",
    "discapacidad del 33%", "discapacidad de 65 %.", "diagnóstico", "diagnostico", "tumoración",
    "cánceres", "cáncer", "CANCER", "VIH", "sida", "adicción al juego", "adicciones",
    "historial clínico", "baja médica", "informe médico", "depresión", "ansiedad", "diabetes",
    "leucemia", "quimioterapia", "esquizofrenia", "bipolaridad", "epilepsia", "alzheimer",
    "parkinson", "hepatitis", "minusvalía", "psiquiatra", "oncológico", "analítica",
    "patologías", "medicación", "tratamiento médico", "enfermedades",
};
constexpr std::string_view kEtiquetas[] = {
    "contraseña: ", "Contraseña=", "password: ", "pwd=", "PIN: ", "api key: ", "API_KEY=",
    "access token: ", "token=", "secreto: ", "clave de acceso: ", "clave api: ", "IBAN: ",
    "iban:", "cuenta bancaria: ", "nº de cuenta: ", "número de cuenta: ", "c.c.c.: ",
    "tarjeta: ", "tarjeta de crédito: ", "núm. tarjeta: ", "cvv: ", "CVC=", "pasaporte: ",
    "número de pasaporte: ", "passport: ", "cuenta : ", "clave:",
};
constexpr std::string_view kSeparadores[] = {" ", " ", " ", " ", ", ", ". ", "\n", "\t", " (", ") ", "; ", ": ", " - ", "/"};
constexpr std::string_view kRuido[] = {"\xff", "\xc3", "\xe2\x82", "\xc3\xb1\xff", "\x80"};

class Generador {
 public:
  explicit Generador(uint64_t semilla) : rng_(semilla) {}

  size_t n(size_t hasta) { return static_cast<size_t>(rng_() % hasta); }
  bool moneda(size_t de = 2) { return n(de) == 0; }
  char digito() { return static_cast<char>('0' + n(10)); }
  std::string digitos(size_t k) {
    std::string s;
    for (size_t i = 0; i < k; ++i) s.push_back(digito());
    return s;
  }
  std::string alnum(size_t k, std::string_view clase) {
    std::string s;
    for (size_t i = 0; i < k; ++i) s.push_back(clase[n(clase.size())]);
    return s;
  }
  template <size_t N>
  std::string_view de(const std::string_view (&lista)[N]) { return lista[n(N)]; }

  // Groups of four separated by one separator, sometimes none.
  std::string agrupar(const std::string& s) {
    std::string sep = moneda(3) ? "" : moneda() ? " " : "-";
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (i && i % 4 == 0) r += sep;
      r.push_back(s[i]);
    }
    return r;
  }
  // One character changed now and then, to make the checks fail.
  std::string estropear(std::string s) {
    if (!s.empty() && moneda(4)) {
      size_t i = s.size() - 1;
      s[i] = s[i] >= '0' && s[i] <= '9' ? static_cast<char>('0' + (s[i] - '0' + 1) % 10) : 'Q';
    }
    return s;
  }

  std::string dni() {
    std::string num = digitos(8);
    char letra = "TRWAGMYFPDXBNJZSQVHLCKE"[std::stoul(num) % 23];
    if (moneda(5)) letra = static_cast<char>('A' + n(26));
    if (moneda(4)) letra = static_cast<char>(letra | 0x20);
    return num + (moneda(4) ? "-" : moneda(6) ? " " : "") + letra;
  }
  std::string nie() {
    size_t k = n(3);
    std::string num = digitos(7);
    char letra = "TRWAGMYFPDXBNJZSQVHLCKE"[std::stoul(std::to_string(k) + num) % 23];
    if (moneda(5)) letra = 'A';
    std::string ini(1, "XYZ"[k]);
    if (moneda(3)) ini[0] = static_cast<char>(ini[0] | 0x20);
    return ini + (moneda(4) ? "-" : "") + num + (moneda(4) ? "-" : "") + letra;
  }
  static int mod97(const std::string& s) {
    int r = 0;
    for (char c : s) {
      if (c >= 'A' && c <= 'Z') {
        int v = c - 'A' + 10;
        r = (r * 100 + v) % 97;
      } else {
        r = (r * 10 + (c - '0')) % 97;
      }
    }
    return r;
  }
  std::string iban() {
    std::string pais = moneda(4) ? "GB" : "ES";
    std::string bban = pais == "ES" ? digitos(20) : "WEST" + digitos(14);
    int control = 98 - mod97(bban + pais + "00");
    std::string s = pais + (control < 10 ? "0" : "") + std::to_string(control) + bban;
    s = agrupar(estropear(s));
    if (moneda(5))
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    if (moneda(4)) s += " y";
    return s;
  }
  std::string tarjeta() {
    std::string s = std::string(1, "3456"[n(4)]) + digitos(14);
    int suma = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      int d = s[s.size() - 1 - i] - '0';
      if (i % 2 == 0) {
        d *= 2;
        if (d > 9) d -= 9;
      }
      suma += d;
    }
    s.push_back(static_cast<char>('0' + (10 - suma % 10) % 10));
    return agrupar(estropear(s));
  }
  std::string nss() {
    size_t prov = moneda(6) ? 54 + n(12) : 1 + n(53);
    std::string base = (prov < 10 ? "0" : "") + std::to_string(prov) + digitos(8);
    long long control = std::stoll(base) % 97;
    std::string c = (control < 10 ? "0" : "") + std::to_string(control);
    std::string sep = moneda(3) ? "" : std::string(1, " /-"[n(3)]);
    return estropear(base.substr(0, 2) + sep + base.substr(2) + sep + c);
  }
  std::string cif() {
    char letra = "ABCDEFGHJNPQRSUVW"[n(17)];
    std::string d = digitos(7);
    int suma = 0;
    for (int i = 0; i < 7; ++i) {
      int v = d[static_cast<size_t>(i)] - '0';
      if (i % 2 == 1) {
        suma += v;
      } else {
        suma += (2 * v) / 10 + (2 * v) % 10;
      }
    }
    int c = (10 - suma % 10) % 10;
    char control = std::string_view("PQRSNW").find(letra) != std::string_view::npos
                       ? "JABCDEFGHI"[c]
                       : static_cast<char>('0' + c);
    return estropear(std::string(1, letra) + d + control);
  }
  std::string email() {
    return alnum(1 + n(8), "abcdefghijklmnopqrstuvwxyz") + (moneda() ? "." : "_") +
           alnum(1 + n(6), "abcdefghijklmnopqrstuvwxyz0123456789") + "@" +
           alnum(2 + n(8), "abcdefghijklmnopqrstuvwxyz") + "." + (moneda() ? "es" : "com");
  }
  std::string telefono() {
    std::string pre = moneda(3) ? "+34 " : moneda(4) ? "0034" : "";
    std::string s = std::string(1, "6789"[n(4)]) + digitos(8);
    std::string sep = moneda() ? " " : moneda() ? "-" : "";
    if (!pre.empty() && moneda(3))
      return pre + s.substr(0, 3) + sep + s.substr(3, 2) + sep + s.substr(5, 2) + sep + s.substr(7);
    return pre + s.substr(0, 3) + sep + s.substr(3, 3) + sep + s.substr(6);
  }
  std::string clave() {
    constexpr std::string_view b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    switch (n(8)) {
      case 0: return "sk-ant-api03-" + alnum(4 + n(40), b64);
      case 1: return "sk-" + std::string(moneda() ? "proj-" : "") + alnum(18 + n(30), b64);
      case 2: return "AKIA" + alnum(15 + n(3), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
      case 3: return std::string("gh") + "pousr"[n(5)] + "_" + alnum(8 + n(30), b64.substr(0, 62));
      case 4: return "AIza" + alnum(8 + n(30), b64);
      case 5: return std::string("xox") + "bpar"[n(4)] + "-" + alnum(8 + n(30), b64);
      case 6: return std::string("-----BEGIN ") + (moneda() ? "RSA " : moneda() ? "" : "ENCRYPTED ") + "PRIVATE KEY-----";
      default: return "MIIEvQIBADANBg" + alnum(n(40), b64);
    }
  }
  std::string etiquetado() {
    std::string e(de(kEtiquetas));
    switch (n(6)) {
      case 0: return e + digitos(3 + n(20));
      case 1: return e + alnum(2 + n(14), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef");
      case 2: return e + agrupar(digitos(16));
      case 3: return e + iban();
      case 4: return e + dni();
      default: return e + alnum(3 + n(12), "abcdefghijklmnopqrstuvwxyz0123456789!$%&*.") ;
    }
  }
  std::string dato() {
    switch (n(16)) {
      case 0: return dni();
      case 1: return nie();
      case 2: return iban();
      case 3: return tarjeta();
      case 4: return nss();
      case 5: return cif();
      case 6: return email();
      case 7: case 8: return telefono();
      case 9: return clave();
      case 10: case 11: return etiquetado();
      case 12: case 13: return std::string(de(kSalud));
      case 14: return std::string(de(kRuido));
      default: return digitos(1 + n(14));
    }
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

std::string Generar(size_t bytes, size_t bytesPorDato, uint64_t semilla) {
  Generador g(semilla);
  std::string s;
  s.reserve(bytes + 256);
  size_t proximo = g.n(2 * bytesPorDato + 1);
  while (s.size() < bytes) {
    if (s.size() >= proximo) {
      s += g.dato();
      proximo = s.size() + 1 + g.n(2 * bytesPorDato + 1);
    } else {
      s += g.de(kPalabras);
    }
    s += g.de(kSeparadores);
  }
  return s;
}

}  // namespace qvl::detectar::corpus
