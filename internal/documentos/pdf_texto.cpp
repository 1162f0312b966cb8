// The content-stream scanner: strings shown inside text objects become lines of text; the
// positioning operators decide where lines end.
#include "documentos/pdf.h"

#include "comun/comun.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvl::documentos {
namespace {

// What a content-stream byte starts: one look-up instead of a chain of comparisons, since the
// scanner meets every byte of every page.
enum Clase : uint8_t { kOtra, kLetra, kNumero, kLiteral, kAngulo, kComilla, kNombre, kAbre, kCierra, kComentario };

constexpr auto kClases = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetra;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetra;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNumero;
  t['-'] = t['+'] = t['.'] = kNumero;
  t['('] = kLiteral;
  t['<'] = kAngulo;
  t['\''] = t['"'] = kComilla;
  t['/'] = kNombre;
  t['['] = kAbre;
  t[']'] = kCierra;
  t['%'] = kComentario;
  return t;
}();

// Bytes that end a name: white space and delimiters.
constexpr auto kFinNombre = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0', '(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
    t[c] = true;
  return t;
}();

// A TJ adjustment of at least 0.3 em to the right (thousandths of an em, negative moves right)
// is how TeX and justified text separate words; kerning stays well below it.
constexpr double kHuecoPalabra = -300;
// q/Q nest a few levels in real pages; deeper nesting is only remembered by count.
constexpr size_t kPilaMaxima = 64;

// An operator's name as one number: its one or two bytes (longer names act on nothing).
constexpr unsigned clave(std::string_view op) {
  if (op.size() == 1) return static_cast<unsigned char>(op[0]);
  if (op.size() == 2) return static_cast<unsigned char>(op[0]) << 8 | static_cast<unsigned char>(op[1]);
  return 0;
}

// Position of the "EI" that ends inline image data starting at `pos`, or the end.
size_t finImagen(std::string_view d, size_t pos) {
  while (pos + 1 < d.size()) {
    const size_t p = d.find("EI", pos);
    if (p == std::string_view::npos) break;
    const bool antes = p > 0 && esBlancoPDF(static_cast<unsigned char>(d[p - 1]));
    const bool despues = p + 2 >= d.size() || esBlancoPDF(static_cast<unsigned char>(d[p + 2]));
    if (antes && despues) return p + 2;
    pos = p + 1;
  }
  return d.size();
}

// Position just after the literal string starting at `pos`, as leerLiteral finds it; `simple`
// tells whether its bytes are exactly those between the parentheses (no escape, no nesting),
// and `ascii` whether those bytes are all below 0x80.
size_t finLiteral(std::string_view d, size_t pos, bool& simple, bool& ascii) {
  // Eight bytes at a time up to the next parenthesis or backslash: a word holds one of them
  // exactly when the word xor that byte repeated has a zero byte, and the lowest such zero is
  // where the first one stands.
  constexpr uint64_t kUnos = 0x0101010101010101ULL, kAltos = 0x8080808080808080ULL;
  const auto ceros = [](uint64_t v) { return (v - kUnos) & ~v & kAltos; };
  int nivel = 1;
  simple = true;
  uint64_t vistos = 0;  // the string's plain bytes or-ed together, to tell whether all are ASCII
  const size_t n = d.size();
  size_t i = pos + 1;
  while (true) {
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, d.data() + i, 8);
        const uint64_t m = ceros(w ^ (kUnos * '(')) | ceros(w ^ (kUnos * ')')) | ceros(w ^ (kUnos * '\\'));
        if (m != 0) {
          const int k = std::countr_zero(m) / 8;
          if (k > 0) vistos |= w & ((uint64_t{1} << (8 * k)) - 1);
          i += static_cast<size_t>(k);
          break;
        }
        vistos |= w;
      }
    }
    for (; i < n && d[i] != '(' && d[i] != ')' && d[i] != '\\'; ++i) vistos |= static_cast<unsigned char>(d[i]);
    if (i >= n) break;
    const char c = d[i];
    if (c == '\\') {
      simple = false;
      i += i + 1 < n ? 2 : 1;  // the escaped byte never opens or closes
    } else if (c == '(') {
      simple = false;
      ++nivel;
      ++i;
    } else if (--nivel == 0) {
      ascii = (vistos & kAltos) == 0;
      return i + 1;
    } else {
      ++i;
    }
  }
  ascii = (vistos & kAltos) == 0;
  return n;
}

// A content-stream number (no exponents in PDF): sign, digits, point, digits.
double leerNumero(std::string_view d, size_t& i) {
  bool negativo = false;
  if (d[i] == '-' || d[i] == '+') negativo = d[i++] == '-';
  // Up to 15 digits the value is an integer below 2^53: summed as an integer it is exactly the
  // value that adding digit by digit in double precision gives, without a chain of
  // floating-point steps. Longer runs go on in double precision.
  uint64_t entero = 0;
  for (const size_t tope = std::min(d.size(), i + 15); i < tope && d[i] >= '0' && d[i] <= '9'; ++i)
    entero = entero * 10 + static_cast<uint64_t>(d[i] - '0');
  double v = static_cast<double>(entero);
  while (i < d.size() && d[i] >= '0' && d[i] <= '9') v = v * 10 + (d[i++] - '0');
  if (i < d.size() && d[i] == '.') {
    double escala = 0.1;
    for (++i; i < d.size() && d[i] >= '0' && d[i] <= '9'; ++i, escala *= 0.1) v += (d[i] - '0') * escala;
  }
  // "1.2.3" or "--5": the extra signs and points are malformed and end the number.
  while (i < d.size() && (d[i] == '.' || d[i] == '-' || d[i] == '+')) ++i;
  return negativo ? -v : v;
}

}  // namespace

void Extractor::terminarLinea() {
  salida_.push_back('\n');
  inicioLinea_ = salida_.size();
}

void Extractor::mostrar(std::string_view bytes) {
  if (fuente_) fuente_->decodificar(bytes, salida_);
  else anadirUTF8(salida_, bytes);
}

void Extractor::operando(double v) {
  if (nNumeros_ == kOperandosMaximos) {
    std::copy(numeros_ + 1, numeros_ + kOperandosMaximos, numeros_);
    --nNumeros_;
  }
  numeros_[nNumeros_++] = v;
}

void Extractor::procesar(std::string_view d, const Recursos* recursos) {
  const size_t n = d.size();
  size_t i = 0;
  while (i < n && !lleno()) {
    // White space is passed over before the dispatch: it separates every token.
    if (kClases[static_cast<unsigned char>(d[i])] == kOtra) {
      do ++i;
      while (i < n && kClases[static_cast<unsigned char>(d[i])] == kOtra);
      if (i >= n) break;
    }
    switch (kClases[static_cast<unsigned char>(d[i])]) {
      case kLiteral: {
        bool simple, ascii;
        const size_t fin = finLiteral(d, i, simple, ascii);
        if (dentro_) {
          if (simple) {
            // No escape and no nesting: the bytes are shown straight from the content, and
            // ASCII in a font without map or differences is its own UTF-8.
            const size_t hasta = fin > i + 1 && d[fin - 1] == ')' ? fin - 1 : fin;
            const std::string_view s = d.substr(i + 1, hasta - i - 1);
            if (ascii && (!fuente_ || fuente_->llana())) salida_.append(s);
            else mostrar(s);
          } else {
            cadena_.clear();
            leerLiteralEn(d, i, cadena_);
            mostrar(cadena_);
          }
        }
        i = fin;
        break;
      }
      case kAngulo:
        if (i + 1 < n && d[i + 1] == '<') {
          // An inline dictionary (marked-content properties): nothing in it is shown text.
          size_t p = i;
          leerValor(d, p);
          i = p > i ? p : i + 2;
        } else if (dentro_) {
          const size_t sig = finHex(d, i);
          const size_t fin = sig > i + 1 && d[sig - 1] == '>' ? sig - 1 : sig;
          if (fuente_ && fuente_->mapa) {
            fuente_->mapa->decodificarHex(d.data() + i + 1, d.data() + fin, salida_);
            i = sig;
            break;
          }
          // Strings of a few glyphs are decoded on the stack, longer ones in the scanner's buffer.
          char corta[128];
          const size_t cabe = (fin - i - 1) / 2 + 1;
          char* destino = corta;
          if (cabe > sizeof corta) {
            if (cadena_.size() < cabe) cadena_.resize(cabe);
            destino = cadena_.data();
          }
          mostrar(std::string_view(destino, hexABytes(d.data() + i + 1, d.data() + fin, destino)));
          i = sig;
        } else {
          i = finHex(d, i);
        }
        break;
      case kLetra: {
        size_t f = i + 1;
        while (f < n && kClases[static_cast<unsigned char>(d[f])] == kLetra) ++f;
        if (f < n && d[f] == '*') ++f;
        const std::string_view op = d.substr(i, f - i);
        i = f;
        if (op == "ID") {
          i = finImagen(d, i + 1);
          nNumeros_ = 0;
          break;
        }
        operador(op, recursos);
        break;
      }
      case kComilla:
        operador(d.substr(i, 1), recursos);
        ++i;
        break;
      case kNombre: {
        size_t f = i + 1;
        while (f < n && !kFinNombre[static_cast<unsigned char>(d[f])]) ++f;
        nombre_.assign(d.substr(i + 1, f - i - 1));
        i = f;
        break;
      }
      case kAbre:
        ++corchetes_;
        ++i;
        break;
      case kCierra:
        if (corchetes_ > 0) --corchetes_;
        ++i;
        break;
      case kNumero: {
        const double v = leerNumero(d, i);
        operando(v);
        if (dentro_ && corchetes_ > 0 && v <= kHuecoPalabra) salida_.push_back(' ');
        break;
      }
      case kComentario:
        while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
        break;
      default:
        ++i;
    }
  }
}

void Extractor::baseline(double nuevaF) {
  // A move along the same baseline continues the line: browsers and justified text position
  // every glyph run this way, and a break there would cut numbers into pieces.
  if (std::fabs(nuevaF - lm_[5]) > 1e-6) terminarLinea();
  lm_[5] = nuevaF;
}

void Extractor::operador(std::string_view op, const Recursos* recursos) {
  const size_t n = nNumeros_;
  const auto arg = [&](size_t desdeElFinal) { return numeros_[n - desdeElFinal]; };
  switch (clave(op)) {
    case clave("BT"):
      salida_.resize(inicioLinea_);  // the text of an unfinished line is dropped
      dentro_ = true;
      lm_[0] = lm_[3] = 1;
      lm_[1] = lm_[2] = lm_[4] = lm_[5] = 0;
      break;
    case clave("ET"):
      terminarLinea();
      dentro_ = false;
      break;
    case clave("Td"):
    case clave("TD"):
      if (dentro_) {
        if (n >= 2) {
          const double tx = arg(2), ty = arg(1);
          if (op[1] == 'D') interlineado_ = -ty;
          lm_[4] += tx * lm_[0] + ty * lm_[2];
          if (ty != 0) terminarLinea();
          lm_[5] += tx * lm_[1] + ty * lm_[3];
        } else {
          terminarLinea();
        }
      }
      break;
    case clave("Tm"):
      if (dentro_) {
        if (n >= 6) {
          for (int k = 0; k < 5; ++k) lm_[k] = arg(6 - k);
          baseline(arg(1));
        } else {
          terminarLinea();
        }
      }
      break;
    case clave("T*"):
    case clave("'"):
    case clave("\""):
      if (dentro_) {
        terminarLinea();
        lm_[4] -= interlineado_ * lm_[2];
        lm_[5] -= interlineado_ * lm_[3];
      }
      break;
    case clave("TL"):
      if (n >= 1) interlineado_ = arg(1);
      break;
    case clave("Tf"):
      fuente_ = recursos ? recursos->fuente(nombre_) : nullptr;
      break;
    case clave("q"):
      if (pila_.size() < kPilaMaxima) pila_.push_back(fuente_);
      else ++desbordes_;
      break;
    case clave("Q"):
      if (desbordes_ > 0) {
        --desbordes_;
      } else if (!pila_.empty()) {
        fuente_ = pila_.back();
        pila_.pop_back();
      }
      break;
    case clave("Do"):
      if (recursos && !nombre_.empty()) {
        // A form runs with its own graphics state: whatever font it selects ends with it.
        const Fuente* guardada = fuente_;
        const std::string nombre = nombre_;
        nNumeros_ = 0;
        recursos->formulario(nombre, *this);
        fuente_ = guardada;
      }
      break;
    default:
      break;
  }
  nNumeros_ = 0;
  nombre_.clear();
  corchetes_ = 0;
}

std::string Extractor::terminar() {
  terminarLinea();
  // Trimmed in place: the output can be tens of megabytes, and it is handed over, not copied.
  const std::string_view recortada = Recortar(salida_);
  const size_t inicio = static_cast<size_t>(recortada.data() - salida_.data());
  salida_.resize(inicio + recortada.size());
  if (inicio > 0) salida_.erase(0, inicio);
  return std::move(salida_);
}

}  // namespace qvl::documentos
