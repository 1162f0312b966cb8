// Analizar, Tapar, Desglose and Resumen on small texts whose findings are known by hand.
#include "detectar/detectar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qvl::detectar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::Pair;

// A finding of `tipo` over the first occurrence of `trozo` in `texto`.
struct Esperado {
  const char* tipo;
  const char* trozo;
};

struct CasoAnalisis {
  const char* nombre;
  std::string texto;
  std::vector<Esperado> esperados;
  int terminosSalud = 0;
};

void PrintTo(const CasoAnalisis& c, std::ostream* os) { *os << c.nombre; }

class AnalizarCasos : public ::testing::TestWithParam<CasoAnalisis> {};

TEST_P(AnalizarCasos, HallazgosYCuenta) {
  const CasoAnalisis& c = GetParam();
  Analisis a = Analizar(c.texto);
  std::vector<std::tuple<std::string, int64_t, int64_t>> obtenidos, esperados;
  for (const auto& h : a.hallazgos) obtenidos.emplace_back(h.Tipo, h.Inicio, h.Fin);
  for (const auto& e : c.esperados) {
    size_t i = c.texto.find(e.trozo);
    ASSERT_NE(i, std::string::npos) << e.trozo;
    esperados.emplace_back(e.tipo, static_cast<int64_t>(i),
                           static_cast<int64_t>(i + std::string_view(e.trozo).size()));
  }
  EXPECT_EQ(obtenidos, esperados) << c.texto;
  EXPECT_EQ(a.terminosSalud, c.terminosSalud) << c.texto;
}

INSTANTIATE_TEST_SUITE_P(
    Detectar, AnalizarCasos,
    ::testing::Values(
        // The IBAN pattern takes the " y" too; shortening drops the "y" and then the space.
        CasoAnalisis{"iban_seguido_de_y", "Mi IBAN es ES91 2100 0418 4502 0005 1332 y más",
                     {{"iban", "ES91 2100 0418 4502 0005 1332"}}},
        // The labelled rule's value overlaps the unlabelled finding and is dropped...
        CasoAnalisis{"iban_etiquetado_valido", "IBAN: ES91 2100 0418 4502 0005 1332",
                     {{"iban", "ES91 2100 0418 4502 0005 1332"}}},
        // ...unless the checksum fails: then the label alone reports it, unvalidated.
        CasoAnalisis{"iban_etiquetado_invalido", "IBAN: ES91 2100 0418 4502 0005 1333",
                     {{"iban", "ES91 2100 0418 4502 0005 1333"}}},
        CasoAnalisis{"iban_minusculas", "cuenta es91 2100 0418 4502 0005 1332.",
                     {{"iban", "es91 2100 0418 4502 0005 1332"}}},
        CasoAnalisis{"iban_extranjero", "pago a GB82 WEST 1234 5698 7654 32 hoy",
                     {{"iban", "GB82 WEST 1234 5698 7654 32"}}},
        CasoAnalisis{"tarjeta", "paga con 4111 1111 1111 1111, gracias",
                     {{"tarjeta", "4111 1111 1111 1111"}}},
        CasoAnalisis{"tarjeta_etiquetada_sin_luhn", "tarjeta: 4111 1111 1111 1112",
                     {{"tarjeta", "4111 1111 1111 1112"}}},
        CasoAnalisis{"tarjeta_sin_luhn_sin_etiqueta", "número 4111 1111 1111 1112", {}},
        CasoAnalisis{"tarjeta_pegada_a_letras", "ref4111111111111111x", {}},
        CasoAnalisis{"nss", "afiliación 28/12345678/40 en vigor", {{"nss", "28/12345678/40"}}},
        CasoAnalisis{"dni", "DNI 12345678Z.", {{"dni", "12345678Z"}}},
        CasoAnalisis{"dni_separado", "dni 12345678-z", {{"dni", "12345678-z"}}},
        CasoAnalisis{"dni_letra_erronea", "DNI 12345678A", {}},
        CasoAnalisis{"nie", "X1234567L y1234567x Z-1234567-R",
                     {{"dni", "X1234567L"}, {"dni", "y1234567x"}, {"dni", "Z-1234567-R"}}},
        CasoAnalisis{"nie_letra_erronea", "X1234567A", {}},
        CasoAnalisis{"cif", "CIF B12345674 y A58530007",
                     {{"cif", "B12345674"}, {"cif", "A58530007"}}},
        CasoAnalisis{"cif_minuscula_o_control_malo", "b12345674 B1234567D", {}},
        CasoAnalisis{"email", "escribe a juan.perez@ejemplo.es hoy",
                     {{"email", "juan.perez@ejemplo.es"}}},
        // The match starts with the space; the finding starts at the digit.
        CasoAnalisis{"telefono_tras_al", "llámame al 612 345 678", {{"telefono", "612 345 678"}}},
        CasoAnalisis{"telefono_prefijo", "+34 612 345 678", {{"telefono", "+34 612 345 678"}}},
        CasoAnalisis{"telefono_pares", "0034 912 34 56 78", {{"telefono", "0034 912 34 56 78"}}},
        CasoAnalisis{"contrasena", "contraseña: hunter22 y nada más", {{"clave", "hunter22"}}},
        CasoAnalisis{"clave_api", "api_key=abcd1234efgh", {{"clave", "abcd1234efgh"}}},
        CasoAnalisis{"clave_corta", "pin: 123", {}},
        // An earlier rule (DNI) already claimed the labelled value.
        CasoAnalisis{"etiqueta_ya_reclamada", "clave: 12345678Z", {{"dni", "12345678Z"}}},
        CasoAnalisis{"pasaporte", "Pasaporte: AB1234567.", {{"pasaporte", "AB1234567"}}},
        CasoAnalisis{"cuenta_etiquetada", "nº de cuenta: 1234 5678 90",
                     {{"iban", "1234 5678 90"}}},
        CasoAnalisis{"claves_de_proveedor",
                     "a sk-ant-api03-AbC_d b sk-proj-abcdefghijklmnopqrstu c AKIAABCDEFGHIJKLMNOP "
                     "d ghp_abcdefghij0123 e AIzaSyA1234567_- f xoxb-1234567890-ab",
                     {{"clave", "sk-ant-api03-AbC_d"},
                      {"clave", "sk-proj-abcdefghijklmnopqrstu"},
                      {"clave", "AKIAABCDEFGHIJKLMNOP"},
                      {"clave", "ghp_abcdefghij0123"},
                      {"clave", "AIzaSyA1234567_-"},
                      {"clave", "xoxb-1234567890-ab"}}},
        // Like every whole-match finding that starts with a hyphen, it starts one byte later.
        CasoAnalisis{"pem", "x\n-----BEGIN RSA PRIVATE KEY-----\nMIIE",
                     {{"clave", "----BEGIN RSA PRIVATE KEY-----"}}},
        CasoAnalisis{"pem_sin_tipo", "-----BEGIN PRIVATE KEY-----",
                     {{"clave", "----BEGIN PRIVATE KEY-----"}}},
        CasoAnalisis{"aws_demasiado_largo", "AKIAABCDEFGHIJKLMNOPQ", {}},
        CasoAnalisis{"alergia", "alergia a la penicilina", {{"salud", "alergia a la penicilina"}}, 1},
        CasoAnalisis{"embarazo", "embarazada de 20 semanas",
                     {{"salud", "embarazada de 20 semanas"}}, 1},
        // The percentage is part of the finding even at the end of a sentence.
        CasoAnalisis{"discapacidad", "discapacidad del 33%", {{"salud", "discapacidad del 33%"}}, 1},
        CasoAnalisis{"discapacidad_punto", "una discapacidad de 65 %. Nada",
                     {{"salud", "discapacidad de 65 %"}}, 1},
        CasoAnalisis{"discapacidad_sin_grado", "discapacidad reconocida",
                     {{"salud", "discapacidad"}}, 1},
        CasoAnalisis{"dni_y_diabetes", "DNI 12345678Z, diabetes tipo 2",
                     {{"dni", "12345678Z"}, {"salud", "diabetes"}}, 1},
        CasoAnalisis{"diagnostico_solo_cuenta", "el diagnóstico fue bueno", {}, 1},
        // "ó" is not a word character: the match stops before it.
        CasoAnalisis{"tumoracion", "una tumoración benigna", {{"salud", "tumoraci"}}, 1},
        CasoAnalisis{"canceres", "los cánceres", {{"salud", "cánceres"}}, 0},
        CasoAnalisis{"cancer", "CÁNCER", {{"salud", "CÁNCER"}}, 1},
        CasoAnalisis{"vacio", "", {}},
        CasoAnalisis{"utf8_invalido", "\xff\xfe 12345678Z \xc3", {{"dni", "12345678Z"}}}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(Analizar, HallazgosOrdenadosYNombres) {
  Analisis a = Analizar("diabetes; DNI 12345678Z; tel 612345678; juan@ejemplo.com");
  ASSERT_EQ(a.hallazgos.size(), 4u);
  EXPECT_EQ(a.hallazgos[0], (Hallazgo{"salud", "Datos de salud", 0, 8}));
  EXPECT_EQ(a.hallazgos[1].Nombre, "DNI/NIE");
  EXPECT_EQ(a.hallazgos[2].Nombre, "Teléfono");
  EXPECT_EQ(a.hallazgos[3].Nombre, "Correo electrónico");
  for (size_t i = 1; i < a.hallazgos.size(); ++i)
    EXPECT_LE(a.hallazgos[i - 1].Fin, a.hallazgos[i].Inicio);
}

TEST(Tapar, Marcadores) {
  EXPECT_EQ(Tapar("llámame al 612 345 678", Analizar("llámame al 612 345 678").hallazgos),
            "llámame al [TELEFONO OCULTO]");
  EXPECT_EQ(Tapar("contraseña: hunter22", Analizar("contraseña: hunter22").hallazgos),
            "contraseña: [CLAVE OCULTO]");
  std::string t = "DNI 12345678Z, alergia a la penicilina";
  EXPECT_EQ(Tapar(t, Analizar(t).hallazgos), "DNI [DNI OCULTO], [SALUD OCULTO]");
  EXPECT_EQ(Marcador("telefono"), "[TELEFONO OCULTO]");
}

TEST(Tapar, HallazgosQueSeTocanOFueraDeOrden) {
  const std::string t = "abcdefghij";
  auto h = [](const char* tipo, int64_t i, int64_t f) { return Hallazgo{tipo, "", i, f}; };
  struct {
    const char* nombre;
    std::vector<Hallazgo> hallazgos;
    const char* esperado;
  } casos[] = {
      {"vacio", {}, "abcdefghij"},
      {"se_tocan", {h("dni", 2, 4), h("email", 4, 6)}, "ab[DNI OCULTO][EMAIL OCULTO]ghij"},
      {"empieza_dentro_del_anterior", {h("dni", 2, 5), h("cif", 4, 8)}, "ab[DNI OCULTO]fghij"},
      {"mas_alla_del_texto", {h("dni", 2, 4), h("cif", 8, 11)}, "ab[DNI OCULTO]efghij"},
      {"fin_antes_de_inicio", {h("dni", 5, 3)}, "abcdefghij"},
      {"inicio_negativo", {h("dni", -1, 3)}, "abcdefghij"},
      {"todo", {h("iban", 0, 10)}, "[IBAN OCULTO]"},
  };
  for (const auto& c : casos) EXPECT_EQ(Tapar(t, c.hallazgos), c.esperado) << c.nombre;
}

TEST(Cuentas, DesgloseYResumen) {
  Analisis a = Analizar("DNI 12345678Z, diabetes");
  EXPECT_THAT(Resumen(a.hallazgos, a.terminosSalud),
              UnorderedElementsAre(Pair("DNI/NIE", 1), Pair("Posibles datos de salud", 1)));
  EXPECT_THAT(Desglose(a.hallazgos),
              UnorderedElementsAre(Pair("DNI/NIE", 1), Pair("Datos de salud", 1)));

  Analisis solo = Analizar("diagnóstico");
  EXPECT_THAT(Resumen(solo.hallazgos, solo.terminosSalud),
              ElementsAre(Pair("Posibles datos de salud", 1)));
  EXPECT_THAT(Desglose(solo.hallazgos), IsEmpty());
  EXPECT_THAT(Resumen({}, 0), IsEmpty());

  // Both IBAN rules, and both card rules, count under one name.
  Analisis dos = Analizar("ES9121000418450200051332 IBAN: ES91 2100 0418 4502 0005 1333");
  EXPECT_THAT(Desglose(dos.hallazgos), ElementsAre(Pair("IBAN", 2)));
}

}  // namespace
}  // namespace qvl::detectar
