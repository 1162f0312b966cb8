// Check-digit validators and the rule table's shape.
#include "detectar/reglas.h"

#include <gtest/gtest.h>

namespace qvl::detectar {
namespace {

struct Caso {
  const char* texto;
  bool valido;
};

TEST(Validadores, DNI) {
  struct {
    const char *numero, *letra;
    bool valido;
  } casos[] = {
      {"12345678", "Z", true}, {"12345678", "z", true},  {"12345678", "A", false},
      {"01234567", "L", true},  // NIE X1234567L after the X -> 0 substitution
      {"11234567", "X", true},  // Y1234567X
      {"21234567", "R", true},  // Z1234567R
      {"", "T", false},         {"12a45678", "Z", false}, {"12345678", "ZZ", false},
      {"12345678", "", false},  {"00000000", "T", true},
  };
  for (const auto& c : casos) EXPECT_EQ(dniValido(c.numero, c.letra), c.valido) << c.numero << c.letra;
}

TEST(Validadores, IBAN) {
  const Caso casos[] = {
      {"ES9121000418450200051332", true},
      {"ES91 2100 0418 4502 0005 1332", true},
      {"ES91-2100-0418-4502-0005-1332", true},
      {"es91 2100 0418 4502 0005 1332", true},   // upper-cased before checking
      {"e\xC5\xBF" "9121000418450200051332", true},  // "ſ" upper-cases to "S"
      {"ES9121000418450200051333", false},       // last digit changed
      {"ES912100041845020005133", false},        // ES with 23 characters
      {"GB82WEST12345698765432", true},          // foreign, 22 characters
      {"GB82 WEST 1234 5698 7654 32", true},
      {"GB82WEST12345698765433", false},
      {"GB82WEST1234", false},                   // shorter than 15
      {"GB82WEST123456987654321234567890123", false},  // longer than 34
      {"1B82WEST12345698765432", false},         // shape: two letters first
      {"GBX2WEST12345698765432", false},         // shape: two digits next
      {"GB82WEST1234569876543_", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ibanValido(c.texto), c.valido) << c.texto;
}

TEST(Validadores, CIF) {
  const Caso casos[] = {
      {"C12345674", true},  {"C1234567D", true},  // neither set: digit or letter
      {"B12345674", true},  {"B1234567D", false},  // ABEH take a digit
      {"A58530007", true},  {"A5853000G", false},
      {"Q2826000H", true},  {"Q28260008", false},  // PQRSNW take a letter
      {"q2826000h", true},                         // upper-cased first
      {"C1234567", false},  {"C123456740", false}, {"C12a45674", false}, {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(cifValido(c.texto), c.valido) << c.texto;
}

TEST(Validadores, NSS) {
  const Caso casos[] = {
      {"281234567840", true},    {"28 12345678 40", true}, {"28/12345678/40", true},
      {"28-12345678-40", true},  {"281234567841", false},  {"2812345678400", false},
      {"28123456784", false},    {"2812a4567840", false},  {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(nssValido(c.texto), c.valido) << c.texto;
}

// A province code outside 01-53 and 66 fails whatever the control; 66 is accepted.
TEST(Validadores, NSSProvincia) {
  auto conControl = [](std::string base) {
    long long control = std::stoll(base) % 97;
    return base + (control < 10 ? "0" : "") + std::to_string(control);
  };
  for (const char* p : {"00", "54", "65", "99"})
    EXPECT_FALSE(nssValido(conControl(std::string(p) + "12345678"))) << p;
  for (const char* p : {"01", "53", "66"})
    EXPECT_TRUE(nssValido(conControl(std::string(p) + "12345678"))) << p;
}

TEST(Validadores, Tarjeta) {
  const Caso casos[] = {
      {"4111111111111111", true},  {"4111 1111 1111 1111", true}, {"4111-1111-1111-1111", true},
      {"4111111111111112", false},
      {"411111111116", false},          // 12 digits: too short even though Luhn holds
      {"41111111111111111113", false},  // 20 digits
      {"4222222222222", true},          // 13 digits
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(tarjetaValida(c.texto), c.valido) << c.texto;
  EXPECT_TRUE(luhn("79927398713"));
  EXPECT_FALSE(luhn("79927398710"));
  EXPECT_FALSE(luhn("7992739871x"));
}

TEST(Tabla, OrdenYBanderas) {
  const auto& r = tabla().reglas;
  ASSERT_EQ(r.size(), 12u);
  const char* tipos[] = {"clave", "iban", "tarjeta", "nss", "dni", "cif",
                         "email", "telefono", "iban", "clave", "tarjeta", "pasaporte"};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].tipo, tipos[i]) << i;
    EXPECT_EQ(r[i].grupoValor, i >= 8 ? 1 : 0) << i;
    EXPECT_EQ(r[i].recortar, i == 1) << i;
    EXPECT_EQ(r[i].esDNI, i == 4) << i;
  }
  EXPECT_EQ(r[0].nombre, r[9].nombre);
  EXPECT_EQ(r[1].nombre, r[8].nombre);
  EXPECT_EQ(r[2].nombre, r[10].nombre);
}

}  // namespace
}  // namespace qvl::detectar
