// The content-stream scanner: strings shown inside text objects become lines of text; the
// positioning operators decide where lines end.
#include "documentos/pdf.h"

#include "comun/comun.h"

#include <cmath>
#include <cstdlib>

namespace qvl::documentos {
namespace {

bool esLetra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A TJ adjustment of at least 0.3 em to the right (thousandths of an em, negative moves right)
// is how TeX and justified text separate words; kerning stays well below it.
constexpr double kHuecoPalabra = -300;
// q/Q nest a few levels in real pages; deeper nesting is only remembered by count.
constexpr size_t kPilaMaxima = 64;
constexpr size_t kOperandosMaximos = 16;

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

// A content-stream number (no exponents in PDF): sign, digits, point, digits.
double leerNumero(std::string_view d, size_t& i) {
  bool negativo = false;
  if (d[i] == '-' || d[i] == '+') negativo = d[i++] == '-';
  double v = 0;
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
  salida_ += linea_;
  linea_.clear();
  salida_.push_back('\n');
}

void Extractor::mostrar(std::string_view bytes) {
  if (fuente_) fuente_->decodificar(bytes, linea_);
  else anadirUTF8(linea_, bytes);
}

void Extractor::procesar(std::string_view d, const Recursos* recursos) {
  size_t i = 0;
  while (i < d.size() && !lleno()) {
    const auto c = static_cast<unsigned char>(d[i]);
    if (c == '(') {
      Cadena s = leerLiteral(d, i);
      if (dentro_) mostrar(s.bytes);
      i = s.siguiente;
    } else if (c == '<' && i + 1 < d.size() && d[i + 1] == '<') {
      // An inline dictionary (marked-content properties): nothing in it is shown text.
      size_t p = i;
      leerValor(d, p);
      i = p > i ? p : i + 2;
    } else if (c == '<') {
      Cadena s = leerHex(d, i);
      if (dentro_) mostrar(s.bytes);
      i = s.siguiente;
    } else if (esLetra(c)) {
      size_t f = i;
      while (f < d.size() && esLetra(static_cast<unsigned char>(d[f]))) ++f;
      if (f < d.size() && d[f] == '*') ++f;
      const std::string_view op = d.substr(i, f - i);
      i = f;
      if (op == "ID") {
        i = finImagen(d, i + 1);
        numeros_.clear();
        continue;
      }
      operador(op, recursos);
    } else if (c == '\'' || c == '"') {
      operador(d.substr(i, 1), recursos);
      ++i;
    } else if (c == '/') {
      size_t f = i + 1;
      while (f < d.size() && !esBlancoPDF(static_cast<unsigned char>(d[f])) &&
             !esDelimitadorPDF(static_cast<unsigned char>(d[f])))
        ++f;
      nombre_.assign(d.substr(i + 1, f - i - 1));
      i = f;
    } else if (c == '[') {
      ++corchetes_;
      ++i;
    } else if (c == ']') {
      if (corchetes_ > 0) --corchetes_;
      ++i;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      size_t f = i;
      const double v = leerNumero(d, f);
      if (numeros_.size() >= kOperandosMaximos) numeros_.erase(numeros_.begin());
      numeros_.push_back(v);
      if (dentro_ && corchetes_ > 0 && v <= kHuecoPalabra) linea_.push_back(' ');
      i = f;
    } else if (c == '%') {
      while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
    } else {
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
  const size_t n = numeros_.size();
  const auto arg = [&](size_t desdeElFinal) { return numeros_[n - desdeElFinal]; };
  if (op == "BT") {
    linea_.clear();
    dentro_ = true;
    lm_[0] = lm_[3] = 1;
    lm_[1] = lm_[2] = lm_[4] = lm_[5] = 0;
  } else if (op == "ET") {
    terminarLinea();
    dentro_ = false;
  } else if (op == "Td" || op == "TD") {
    if (dentro_) {
      if (n >= 2) {
        const double tx = arg(2), ty = arg(1);
        if (op == "TD") interlineado_ = -ty;
        lm_[4] += tx * lm_[0] + ty * lm_[2];
        if (ty != 0) terminarLinea();
        lm_[5] += tx * lm_[1] + ty * lm_[3];
      } else {
        terminarLinea();
      }
    }
  } else if (op == "Tm") {
    if (dentro_) {
      if (n >= 6) {
        for (int k = 0; k < 5; ++k) lm_[k] = arg(6 - k);
        baseline(arg(1));
      } else {
        terminarLinea();
      }
    }
  } else if (op == "T*" || op == "'" || op == "\"") {
    if (dentro_) {
      terminarLinea();
      lm_[4] -= interlineado_ * lm_[2];
      lm_[5] -= interlineado_ * lm_[3];
    }
  } else if (op == "TL") {
    if (n >= 1) interlineado_ = arg(1);
  } else if (op == "Tf") {
    fuente_ = recursos ? recursos->fuente(nombre_) : nullptr;
  } else if (op == "q") {
    if (pila_.size() < kPilaMaxima) pila_.push_back(fuente_);
    else ++desbordes_;
  } else if (op == "Q") {
    if (desbordes_ > 0) --desbordes_;
    else if (!pila_.empty()) {
      fuente_ = pila_.back();
      pila_.pop_back();
    }
  } else if (op == "Do") {
    if (recursos && !nombre_.empty()) {
      // A form runs with its own graphics state: whatever font it selects ends with it.
      const Fuente* guardada = fuente_;
      const std::string nombre = nombre_;
      numeros_.clear();
      recursos->formulario(nombre, *this);
      fuente_ = guardada;
    }
  }
  numeros_.clear();
  nombre_.clear();
  corchetes_ = 0;
}

std::string Extractor::terminar() {
  terminarLinea();
  return std::string(Recortar(salida_));
}

}  // namespace qvl::documentos
