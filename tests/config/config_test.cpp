/*
 * Checks how the agent gets its settings and its policy: the variables and the file, the machine's
 * identity, decoding and replacing the policy, the exceptions and the client that talks to the
 * console. Files go to a Carpeta, variables are set through VariableTemporal, and ConsolaPrueba
 * answers as the test tells it and records what it was asked. The agent and the policy in force
 * belong to the whole process, so tests that call Refrescar first point it at their own address
 * with fijarAgente, and hold the earlier Vigente() where nothing should change.
 */
#include "config/config.h"

#include "config/consola.h"
#include "config/interno.h"
#include "consola_prueba.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qvl::config {
namespace {

using prueba::ConsolaPrueba;
using prueba::RespuestaPrueba;
using prueba::VariableTemporal;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// A new folder for one test, removed with all it holds when the object goes, so the paths it hands
// out are good only while it lives.
class Carpeta {
 public:
  Carpeta() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the six
    // X.
    char plantilla[] = "/tmp/qvl-config-XXXXXX";
    raiz_ = ::mkdtemp(plantilla);
  }
  ~Carpeta() { fs::remove_all(raiz_); }
  std::string escribir(const std::string& nombre, const std::string& texto) const {
    std::string ruta = raiz_ + "/" + nombre;
    // Binary, so that line ends and byte-order marks reach the disk as given on Windows too. The
    // stream is a temporary, closed at the end of the statement, so the file is complete when its
    // path is returned. Writing the same name again replaces the content.
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
  }
  const std::string& raiz() const { return raiz_; }

 private:
  std::string raiz_;
};

// Every variable Cargar reads, cleared for the test and set as the case says.
// Where the home folder is read from.
#ifdef _WIN32
constexpr const char* kVariableCasa = "USERPROFILE";
#else
constexpr const char* kVariableCasa = "HOME";
#endif

// A nullptr leaves its variable unset. The home defaults to a folder that does not exist, so that
// the settings file of whoever runs the tests cannot slip into a case.
struct EntornoCargar {
  EntornoCargar(const char* url, const char* clave, const char* conf, const char* equipo = nullptr,
                const char* nombre = nullptr, const char* casa = "/nonexistent-qvl")
      : u("QVL_CONSOLA_URL", url), c("QVL_CLAVE", clave), f("QVL_AGENTE_CONF", conf),
        e("QVL_EQUIPO", equipo), n("QVL_NOMBRE_EQUIPO", nombre), h(kVariableCasa, casa) {}
  VariableTemporal u, c, f, e, n, h;
};

// URL and key each come from their variable or else from the file, and lacking either there is no
// agent. Equipo and name come from their variables, then from the file if it was read, then from
// the machine.
TEST(Cargar, PrecedenciaEntreVariablesYFichero) {
  Carpeta d;
  const std::string completo = d.escribir(
      "completo.json",
      R"({"url":"https://fichero/","clave":"k-fichero","equipo":"EQ-F","nombreEquipo":"Nombre F"})");
  const std::string malNombre =
      d.escribir("nombre-numero.json", R"({"URL":"https://f","Clave":"k","nombreEquipo":7})");
  const std::string roto = d.escribir("roto.json", R"({"url":"https://f","clave":)");
  const std::string lista = d.escribir("lista.json", R"(["url","clave"])");
  const std::string ausente = d.raiz() + "/no-existe.json";

  struct Caso {
    const char* nombre;
    const char *url, *clave, *conf, *equipo, *nombreEquipo;
    std::optional<Agente> esperado;
  };
  // Taken from the same functions Cargar falls back on, so the expected values hold on whatever
  // machine runs the test.
  const std::string id = machineID(), host = hostname();
  const Caso casos[] = {
      // Both variables set: the file is not read, so its equipo and name are not used.
      {"ambas variables", "https://consola", "k-var", completo.c_str(), nullptr, nullptr,
       Agente{"https://consola", "k-var", id, host}},
      {"solo la URL en variable", "https://var", nullptr, completo.c_str(), nullptr, nullptr,
       Agente{"https://var", "k-fichero", "EQ-F", "Nombre F"}},
      {"solo la clave en variable", nullptr, "k-var", completo.c_str(), "EQ-V", "Nombre V",
       Agente{"https://fichero", "k-var", "EQ-V", "Nombre V"}},
      {"todas las barras finales", "https://c//", "k", nullptr, "e", "n", Agente{"https://c", "k", "e", "n"}},
      {"un blanco final se queda", "https://c/ ", "k", nullptr, "e", "n", Agente{"https://c/ ", "k", "e", "n"}},
      {"clave sin recortar", "https://c", " k ", nullptr, "e", "n", Agente{"https://c", " k ", "e", "n"}},
      {"nombre que no es texto", nullptr, nullptr, malNombre.c_str(), "e", nullptr,
       Agente{"https://f", "k", "e", host}},
      {"JSON no válido", nullptr, nullptr, roto.c_str(), nullptr, nullptr, std::nullopt},
      {"JSON que no es objeto", nullptr, nullptr, lista.c_str(), nullptr, nullptr, std::nullopt},
      {"fichero ausente", nullptr, nullptr, ausente.c_str(), nullptr, nullptr, std::nullopt},
      {"sin clave", "https://c", nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Caso& c : casos) {
    // Built anew in each round, so no case sees the variables of the one before.
    EntornoCargar env(c.url, c.clave, c.conf, c.equipo, c.nombreEquipo);
    std::optional<Agente> a = Cargar();
    // An ASSERT, because the lines below read through both optionals.
    ASSERT_EQ(a.has_value(), c.esperado.has_value()) << c.nombre;
    if (!a) continue;
    EXPECT_EQ(a->URL, c.esperado->URL) << c.nombre;
    EXPECT_EQ(a->Clave, c.esperado->Clave) << c.nombre;
    EXPECT_EQ(a->Equipo, c.esperado->Equipo) << c.nombre;
    EXPECT_EQ(a->NombreEquipo, c.esperado->NombreEquipo) << c.nombre;
  }
}

// The warning is for a file that is there but cannot be used; a missing file and a plain null stay
// silent. Only one byte-order mark is dropped, so the second of two makes the JSON invalid.
TEST(Cargar, MarcaBOMYAvisoDeFicheroIlegible) {
  Carpeta d;
  const std::string bom = "\xEF\xBB\xBF";
  struct Caso {
    const char* nombre;
    std::string ruta;
    bool configurado;
    std::string aviso;  // "" when none is expected; else what follows the path
  } casos[] = {
      {"marca BOM de Notepad", d.escribir("bom.json", bom + R"({"url":"https://c","clave":"k"})"), true, ""},
      {"JSON null", d.escribir("nulo.json", "null"), false, ""},
      {"fichero ausente", d.raiz() + "/no-existe.json", false, ""},
      {"JSON roto", d.escribir("roto.json", R"({"url":)"), false, " (JSON no v\xC3\xA1lido: "},
      {"dos marcas", d.escribir("dos.json", bom + bom + "{}"), false, " (JSON no v\xC3\xA1lido: "},
      {"lista", d.escribir("lista.json", "[]"), false, " (no es un objeto JSON)."},
#ifdef _WIN32  // Windows refuses to open a folder as a file; POSIX opens it and fails the read
      {"carpeta", d.raiz(), false, " (open "},
#else
      {"carpeta", d.raiz(), false, " (read "},
#endif
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EntornoCargar env(nullptr, nullptr, c.ruta.c_str(), "e", "n");
    // A mark that tells an argument left alone from one set to the empty string.
    std::string aviso = "sin tocar";
    EXPECT_EQ(Cargar(&aviso).has_value(), c.configurado);
    if (c.aviso.empty()) {
      EXPECT_EQ(aviso, "sin tocar");
    } else {
      const std::string inicio = "Aviso: se ignora el fichero de configuraci\xC3\xB3n " + c.ruta + c.aviso;
      // Only the start is compared, since the rest is the detail given by the JSON reader or the
      // system.
      EXPECT_EQ(aviso.substr(0, inicio.size()), inicio);
      // The reason must not break the warning into several lines.
      EXPECT_EQ(aviso.find('\n'), std::string::npos);
    }
  }
}

TEST(Cargar, FicheroPorDefectoEnLaCarpetaPersonal) {
  Carpeta d;
  d.escribir(".quelvia-agente.json", R"({"url":"https://casa","clave":"k"})");
  {
    // The inner block ends these settings before the next ones are made.
    EntornoCargar env(nullptr, nullptr, nullptr, nullptr, nullptr, d.raiz().c_str());
    std::optional<Agente> a = Cargar();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->URL, "https://casa");
  }
  // QVL_AGENTE_CONF wins over the home directory, even when it names nothing.
  EntornoCargar env(nullptr, nullptr, (d.raiz() + "/otro.json").c_str(), nullptr, nullptr,
                    d.raiz().c_str());
  EXPECT_FALSE(Cargar());
}

// The files are tried in order, and one that is missing or holds only blanks gives way to the
// next; the last argument is the answer when none serves. Trimming and the cut to 40 apply to what
// was read: 64 letters and a line end come out as 40 letters.
TEST(MachineID, PrimerFicheroConContenidoRecortadoA40) {
  Carpeta d;
  const std::string largo = d.escribir("largo", std::string(64, 'a') + "\n");
  const std::string blanco = d.escribir("blanco", " \n\t");
  const std::string corto = d.escribir("corto", "  abc123\n");
  const std::string ausente = d.raiz() + "/ausente";
  struct Caso {
    std::vector<std::string> rutas;
    std::string esperado;
  };
  const Caso casos[] = {
      {{largo, corto}, std::string(40, 'a')},
      {{blanco, corto}, "abc123"},
      {{ausente, corto}, "abc123"},
      {{ausente, blanco}, "equipo"},
      {{}, "equipo"},
  };
  for (const Caso& c : casos) EXPECT_EQ(machineIDDe(c.rutas, "equipo"), c.esperado);
  EXPECT_EQ(primero({"", "", "b", "c"}), "b");
  EXPECT_EQ(primero({"", ""}), "");
}

// A value that is refused gives the default of 300, not the nearest allowed one: 29 gives 300,
// while 30 gives 30. The whole text must be a decimal number, so 45s, 0x40 and a leading blank are
// refused, though a plus sign is taken.
TEST(Intervalo, SoloEnterosDesde30) {
  struct Caso {
    const char* valor;
    int64_t segundos;
  };
  const Caso casos[] = {{nullptr, 300}, {"", 300},   {"10", 300},  {"29", 300},  {"30", 30},
                        {"45s", 300},   {"600", 600}, {"-60", 300}, {" 60", 300}, {"+60", 60},
                        {"99999999999999999999999", 300}, {"0x40", 300}};
  for (const Caso& c : casos) {
    VariableTemporal v("QVL_CONFIG_INTERVALO", c.valor);
    EXPECT_EQ(intervalo().count(), c.segundos) << (c.valor ? c.valor : "(sin valor)");
  }
  // A huge interval must not overflow the sleep into a busy loop against the console.
  VariableTemporal v("QVL_CONFIG_INTERVALO", "9000000000000000000");
  // This number fits in 64 bits, so it is cut down rather than replaced by 300. The bounds ask for
  // at least a year and leave the exact ceiling open.
  EXPECT_GE(intervalo().count(), 365LL * 24 * 3600);
  EXPECT_LT(intervalo().count(), 9000000000000LL);
}

// Only the three words exactly as written name a mode; the word itself is always kept, since
// logs show it as written.
TEST(LeerModo, SoloLaPalabraExacta) {
  struct Caso {
    const char* palabra;
    Modo modo;
  };
  const Caso casos[] = {
      {"registrar", Modo::registrar}, {"avisar", Modo::avisar},   {"bloquear", Modo::bloquear},
      {"BLOQUEAR", Modo::ninguno},    {"Bloquear", Modo::ninguno}, {" bloquear", Modo::ninguno},
      {"bloquear ", Modo::ninguno},   {"bloquea", Modo::ninguno},  {"bloquearx", Modo::ninguno},
      {"", Modo::ninguno},            {"otro", Modo::ninguno},
  };
  for (const Caso& c : casos) {
    const ModoEscrito m = LeerModo(c.palabra);
    EXPECT_EQ(m.modo, c.modo) << "'" << c.palabra << "'";
    EXPECT_EQ(m.palabra, c.palabra);
    // vacio speaks of the word and not of the mode: "otro" gives Modo::ninguno but is not empty,
    // so a caller can tell a word it does not know from none at all.
    EXPECT_EQ(m.vacio(), *c.palabra == '\0') << "'" << c.palabra << "'";
  }
  // The policy's word goes through the same reading.
  for (const Caso& c : casos) {
    // The word goes into the JSON unescaped, so a new case must not hold quotes or backslashes.
    const std::string cuerpo = std::string(R"({"modo":")") + c.palabra + "\"}";
    Resultado<Politica> p = decodificarPolitica(cuerpo);
    ASSERT_TRUE(p) << cuerpo;
    EXPECT_EQ(p->Modo.modo, c.modo) << cuerpo;
    EXPECT_EQ(p->Modo.palabra, c.palabra) << cuerpo;
  }
}

// Every service setting comes from its variable; unset and empty read alike, and QVL_SIN_DNS
// counts as set whatever its value.
TEST(LeerLocales, CadaVariableEnSuCampo) {
  // Pairs each variable with a pointer to its member, so that one loop can check them all.
  struct Variable {
    const char* nombre;
    std::string Locales::*campo;
  };
  const Variable variables[] = {
      {"QVL_MODO", &Locales::modo},
      {"QVL_PUERTO", &Locales::puerto},
      {"ANTHROPIC_UPSTREAM", &Locales::upstreamAnthropic},
      {"OPENAI_UPSTREAM", &Locales::upstreamOpenAI},
      {"QVL_DNS_PUERTO", &Locales::puertoDNS},
      {"QVL_PERMITIDAS", &Locales::permitidas},
      {"DNS_UPSTREAM", &Locales::dnsUpstream},
      {"DNS_UPSTREAM_PUERTO", &Locales::dnsUpstreamPuerto},
      {"QVL_DIR", &Locales::dirDatos},
  };
  // Each variable is set in turn and must show up in its own field and in no other, which catches
  // two fields read from swapped names. The blanks around the value show that nothing is trimmed.
  for (const Variable& v : variables) {
    VariableTemporal t(v.nombre, " valor de prueba ");
    EXPECT_EQ(LeerLocales().*v.campo, " valor de prueba ") << v.nombre;
    for (const Variable& otra : variables) {
      if (&otra != &v) {
        // Not a check for empty, since the other variables may be set where the tests run.
        EXPECT_NE(LeerLocales().*otra.campo, " valor de prueba ") << v.nombre << " -> " << otra.nombre;
      }
    }
  }
  {
    VariableTemporal modo("QVL_MODO", nullptr);
    VariableTemporal vacio("QVL_PUERTO", "");
    EXPECT_EQ(LeerLocales().modo, "");
    EXPECT_EQ(LeerLocales().puerto, "");
  }
  const struct {
    const char* valor;
    bool sinDNS;
  } sinDNS[] = {{nullptr, false}, {"", false}, {"0", true}, {"1", true}, {"no", true}};
  for (const auto& c : sinDNS) {
    VariableTemporal t("QVL_SIN_DNS", c.valor);
    EXPECT_EQ(LeerLocales().sinDNS, c.sinDNS) << (c.valor ? c.valor : "(sin valor)");
  }
}

// Keys match whatever their case and unknown ones are skipped. A null in place of a list reads as
// an empty list, but a null inside one becomes an empty text, as in apiNoIA.
TEST(DecodificarPolitica, ClavesTiposYNulos) {
  Resultado<Politica> p = decodificarPolitica(
      R"({"MODO":"bloquear","permitidas":["a.com","=b.com"],"sitiosia":["c.ai"],"noIA":null,)"
      R"("apiIA":["api.x"],"apiNoIA":[null],"otra":{"x":1}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->Modo.palabra, "bloquear");
  EXPECT_THAT(p->Permitidas, ElementsAre("a.com", "=b.com"));
  EXPECT_THAT(p->SitiosIA, ElementsAre("c.ai"));
  EXPECT_TRUE(p->NoIA.empty());
  EXPECT_THAT(p->APIia, ElementsAre("api.x"));
  EXPECT_THAT(p->APIno, ElementsAre(""));

  // An empty object and a bare null are valid policies that set nothing, unlike the empty body in
  // the next loop, which is an error.
  for (const char* vacia : {"{}", "null", " {} \n"}) {
    Resultado<Politica> v = decodificarPolitica(vacia);
    ASSERT_TRUE(v) << vacia;
    EXPECT_TRUE(v->Modo.vacio() && v->Permitidas.empty()) << vacia;
  }
  // One value of the wrong type refuses the whole policy, even when another spelling of the same
  // key is right, as with modo and Modo.
  for (const char* mala : {R"({"modo":1})", R"({"permitidas":"a.com"})", R"({"permitidas":[1]})",
                           R"({"modo":"avisar","Modo":2})", "[]", "\"bloquear\"", "", "{", "<html>"})
    EXPECT_FALSE(decodificarPolitica(mala)) << mala;
}

// The exceptions list is taken only as a list of texts; any other form is left out and the
// rest of the policy still applies.
TEST(DecodificarPolitica, ExcepcionesMalFormadasSeIgnoran) {
  Resultado<Politica> p = decodificarPolitica(R"({"modo":"bloquear","EXCEPCIONES":["a@b.es","x"]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_THAT(p->Excepciones, ElementsAre("a@b.es", "x"));
  // One bad element drops the whole list: ["a",1] does not leave "a". A null inside is also bad
  // here, while in the other lists it reads as an empty text.
  for (const char* mala : {R"({"modo":"bloquear","excepciones":"a@b.es"})",
                           R"({"modo":"bloquear","excepciones":["a",1]})",
                           R"({"modo":"bloquear","excepciones":{"a":"b"}})",
                           R"({"modo":"bloquear","excepciones":[null]})",
                           R"({"modo":"bloquear","excepciones":null})", R"({"modo":"bloquear"})"}) {
    Resultado<Politica> v = decodificarPolitica(mala);
    ASSERT_TRUE(v) << mala;
    EXPECT_EQ(v->Modo.palabra, "bloquear") << mala;
    EXPECT_TRUE(v->Excepciones.empty()) << mala;
  }
}

// Both forms trim each entry and drop the empty ones, but keep the blanks inside, as in "Clave 1".
// In the file form a line starting with # is a comment, a carriage return goes with the blanks,
// and the last line needs no line end.
TEST(Excepciones, LineasYLista) {
  EXPECT_THAT(lineasExcepciones("# empresa\n\n  12345678Z  \r\nsoporte@empresa.es\n#x\n   \nfin"),
              ElementsAre("12345678Z", "soporte@empresa.es", "fin"));
  EXPECT_THAT(listaExcepciones(" a@b.es, ,Clave 1 ,,"), ElementsAre("a@b.es", "Clave 1"));
}

// The three sources together, each changing on its own: the setting, the file (read again
// when it changes, forgotten when removed) and the policy (with its refresh).
TEST(Excepciones, TresFuentes) {
  Carpeta d;
  ConsolaPrueba consola;
  fijarAgente({consola.url(), "k", "e", "n"});
  // The policy outlives each test, so this one starts from an empty one; exceptions left by an
  // earlier test would hide findings.
  consola.estado(200, "{}");
  ASSERT_TRUE(Refrescar());
  usarExcepciones(d.raiz(), "Soporte@Empresa.es, 12345678Z");
  const std::string texto = "DNI 12345678Z y 87654321X; soporte@empresa.es; IBAN ES9121000418450200051332";
  // Analyses the text afresh at every call, so what follows shows that a change in the file or the
  // policy takes effect without calling usarExcepciones again.
  auto quedan = [&] {
    std::vector<std::string> r;
    for (const detectar::Hallazgo& h : detectar::Analizar(texto).hallazgos) r.push_back(h.Tipo);
    return r;
  };
  // The text has four findings: two DNI, an email and an IBAN. The setting covers 12345678Z and,
  // whatever its case, the email, so the other DNI and the IBAN remain.
  EXPECT_THAT(quedan(), ElementsAre("dni", "iban"));

  d.escribir("excepciones.txt", "# cuentas de la empresa\nES9121000418450200051332\n");
  EXPECT_THAT(quedan(), ElementsAre("dni"));
  d.escribir("excepciones.txt", "# ninguna\n");
  EXPECT_THAT(quedan(), ElementsAre("dni", "iban"));

  consola.estado(200, R"({"excepciones":["87654321X","ES9121000418450200051332"]})");
  ASSERT_TRUE(Refrescar());
  // The setting covers the first DNI and the email and the policy covers the other two, so the
  // sources add up and none replaces another.
  EXPECT_TRUE(quedan().empty());
  // A malformed list from the console: none from it, the rest still applies.
  consola.estado(200, R"({"modo":"bloquear","excepciones":"87654321X"})");
  ASSERT_TRUE(Refrescar());
  EXPECT_EQ(ModoVigente().palabra, "bloquear");
  EXPECT_THAT(quedan(), ElementsAre("dni", "iban"));

  fs::remove(d.raiz() + "/excepciones.txt");
  EXPECT_THAT(quedan(), ElementsAre("dni", "iban"));
  usarExcepciones(d.raiz(), "");
  // With the setting emptied, the file gone and no list in the policy, all four findings are back.
  EXPECT_THAT(quedan(), ElementsAre("dni", "dni", "email", "iban"));
  // Detaches the exceptions from the detector and, below, empties the policy, so that neither
  // reaches the tests that run later in this process.
  detectar::UsarExcepciones(nullptr);
  consola.estado(200, "{}");
  ASSERT_TRUE(Refrescar());
}

// The values are encoded as a form: a blank becomes +, so a real + must become %2B. Without this
// the & in "a=b&c" would start another parameter. The key is not part of the address; it travels
// in a header.
TEST(UrlPolitica, ConsultaCodificadaComoFormulario) {
  EXPECT_EQ(urlPolitica({"https://c", "k", "PC-01", "Sala 2"}),
            "https://c/api/ingesta/config?equipo=PC-01&nombre=Sala+2&tipo=escritorio");
  EXPECT_EQ(urlPolitica({"http://c:8", "k", "a=b&c", "Sala & Co/ñ+~._-"}),
            "http://c:8/api/ingesta/config?equipo=a%3Db%26c&nombre=Sala+%26+Co%2F%C3%B1%2B~._-"
            "&tipo=escritorio");
}

TEST(Refrescar, ReemplazaEnteraYConservaLaAnteriorSiFalla) {
  ConsolaPrueba consola;
  fijarAgente({consola.url(), "qvl_clave", "PC 1", "Sala & 2"});

  consola.estado(200, R"({"modo":"bloquear","permitidas":["a.com"],"noIA":["b.com"]})");
  ASSERT_TRUE(Refrescar());
  // Keeps the object itself and not a copy, so that the checks below can compare pointers.
  std::shared_ptr<const Politica> primera = Vigente();
  EXPECT_EQ(ModoVigente().palabra, "bloquear");
  EXPECT_THAT(Vigente()->Permitidas, ElementsAre("a.com"));
  auto peticiones = consola.peticiones();
  // Exactly one: fijarAgente asks for nothing, and a refresh that meets no redirection is a single
  // request.
  ASSERT_EQ(peticiones.size(), 1u);
  EXPECT_EQ(peticiones[0].metodo, "GET");
  EXPECT_EQ(peticiones[0].ruta, "/api/ingesta/config?equipo=PC+1&nombre=Sala+%26+2&tipo=escritorio");
  EXPECT_EQ(peticiones[0].cabeceras["authorization"], "Bearer qvl_clave");
  EXPECT_EQ(peticiones[0].cuerpo, "");

  struct Caso {
    int estado;
    std::string cuerpo;
  };
  // Any of these statuses fails even with a body that would decode, and a 200 fails when its body
  // does not. An empty body is no policy, so it must not be taken for "{}", which would wipe the
  // one in force.
  const Caso fallidas[] = {{500, "{}"}, {401, "{}"}, {403, "{}"}, {204, ""},
                           {200, R"({"modo":1})"}, {200, "no es JSON"}, {200, ""}};
  for (const Caso& c : fallidas) {
    consola.estado(c.estado, c.cuerpo);
    EXPECT_FALSE(Refrescar()) << c.estado << " " << c.cuerpo;
    // The same pointer, not just equal content: a failed refresh does not even swap the object.
    EXPECT_EQ(Vigente(), primera) << c.estado << " " << c.cuerpo;
  }

  // Nothing is merged: "{}" gives the services back their local modes.
  consola.estado(200, "{}");
  ASSERT_TRUE(Refrescar());
  EXPECT_EQ(ModoVigente().palabra, "");
  EXPECT_TRUE(Vigente()->NoIA.empty());
  // A reader's copy is never changed under it.
  EXPECT_EQ(primera->Modo.palabra, "bloquear");
  EXPECT_THAT(primera->NoIA, ElementsAre("b.com"));
}

TEST(Refrescar, ConsolaInalcanzable) {
  unsigned short puerto;
  {
    ConsolaPrueba cerrada;
    // The server goes away at the end of this block, which leaves a port where nobody is expected
    // to listen.
    puerto = cerrada.puerto();
  }
  fijarAgente({"http://127.0.0.1:" + std::to_string(puerto), "k", "e", "n"});
  std::shared_ptr<const Politica> antes = Vigente();
  EXPECT_FALSE(Refrescar());
  EXPECT_EQ(Vigente(), antes);
  // A scheme the client does not speak ends like an unreachable console, with a false and no
  // change of policy.
  fijarAgente({"ftp://127.0.0.1:" + std::to_string(puerto), "k", "e", "n"});
  EXPECT_FALSE(Refrescar());
}

TEST(ClienteConsola, TiempoAgotadoCuerpoGrandeYClaveConSaltos) {
  ConsolaPrueba consola;
  // The answer takes 3000 ms against a limit of 300, so the client gives up first, and
  // tiempoAgotado tells this failure from the others.
  consola.responder([](const prueba::PeticionRecibida&) {
    return RespuestaPrueba{200, "{}", std::chrono::milliseconds(3000)};
  });
  ClienteConsola lento(std::chrono::milliseconds(300));
  Intercambio r = lento.Obtener(consola.url() + "/x", "k", 100);
  EXPECT_FALSE(r.respondio);
  EXPECT_TRUE(r.tiempoAgotado);

  // A body of 1000 bytes with a maximum of 100 counts as no answer at all; the caller does not get
  // the first 100 as if they were the whole.
  consola.estado(200, std::string(1000, 'x'));
  ClienteConsola cliente;
  r = cliente.Obtener(consola.url() + "/x", "k", 100);
  EXPECT_FALSE(r.respondio);
  EXPECT_FALSE(r.tiempoAgotado);
  // Not reading the body still gives the status.
  r = cliente.Obtener(consola.url() + "/x", "k", 0);
  EXPECT_TRUE(r.respondio);
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo, "");

  size_t antes = consola.peticiones().size();
  // A line end in the key would close its header and let the rest pass as another one. The client
  // refuses such a key before sending, which the unchanged count of requests below shows.
  r = cliente.Obtener(consola.url() + "/x", "k\r\nX-Inyectada: 1", 100);
  EXPECT_FALSE(r.respondio);
  r = cliente.Publicar(consola.url() + "/x", "k\n", "{}");
  EXPECT_FALSE(r.respondio);
  EXPECT_EQ(consola.peticiones().size(), antes);
}

TEST(ClienteConsola, RedireccionesSoloDentroDelOrigen) {
  ConsolaPrueba consola, otra;
  const std::string aOtra = otra.url() + "/api/ingesta/config";
  const std::string aOtroHost = "http://localhost:" + std::to_string(consola.puerto()) + "/x";
  consola.responder([&](const prueba::PeticionRecibida& p) {
    // The good chain mixes both forms of Location: a path alone, to be resolved against the
    // current address, and then a full URL of the same origin.
    if (p.ruta == "/a") return RespuestaPrueba{302, "{}", {}, {{"Location", "/b?x=1"}}};
    if (p.ruta == "/b?x=1") return RespuestaPrueba{307, "{}", {}, {{"Location", consola.url() + "/c"}}};
    if (p.ruta == "/c") return RespuestaPrueba{200, R"({"modo":"avisar"})"};
    if (p.ruta == "/fuera") return RespuestaPrueba{301, "{}", {}, {{"Location", aOtra}}};
    if (p.ruta == "/host") return RespuestaPrueba{302, "{}", {}, {{"Location", aOtroHost}}};
    if (p.ruta == "/https") return RespuestaPrueba{302, "{}", {}, {{"Location", "https://127.0.0.1:" + std::to_string(consola.puerto()) + "/c"}}};
    // Any other path leads to /bucle, which leads to itself, so only the client's own limit ends
    // that chain.
    return RespuestaPrueba{302, "{}", {}, {{"Location", "/bucle"}}};
  });
  // A valid answer on purpose: a client that followed the redirection would return this policy and
  // fail the checks.
  otra.estado(200, R"({"modo":"bloquear"})");
  ClienteConsola cliente;

  // Within the origin: followed, with the key every time, and the body is the last answer's.
  Intercambio r = cliente.Obtener(consola.url() + "/a", "qvl_k", 1000);
  ASSERT_TRUE(r.respondio) << r.error;
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo, R"({"modo":"avisar"})");
  EXPECT_EQ(r.redireccion, "");
  auto p = consola.peticiones();
  // One request for each step: /a, /b?x=1 and /c.
  ASSERT_EQ(p.size(), 3u);
  for (const auto& x : p) EXPECT_EQ(x.cabeceras.at("authorization"), "Bearer qvl_k") << x.ruta;

  // Another port, another host name, another scheme: no answer, and nobody else is asked.
  const struct {
    const char* ruta;
    std::string destino;
  } fuera[] = {{"/fuera", aOtra}, {"/host", aOtroHost},
               {"/https", "https://127.0.0.1:" + std::to_string(consola.puerto()) + "/c"}};
  for (const auto& c : fuera) {
    SCOPED_TRACE(c.ruta);
    // With 0 the body is not read and only the status matters; the refusal must hold there too, or
    // a redirection would pass for an answer.
    for (size_t max : {size_t{1000}, size_t{0}}) {
      r = cliente.Obtener(consola.url() + c.ruta, "qvl_k", max);
      EXPECT_FALSE(r.respondio);
      EXPECT_FALSE(r.tiempoAgotado);
      // The refused target is kept apart from the error text so that a caller can name it. It
      // stays empty when the chain was followed or was too long.
      EXPECT_EQ(r.redireccion, c.destino);
      EXPECT_EQ(r.cuerpo, "");
      EXPECT_EQ(r.error, "redirige a otro origen (" + c.destino + "), que no se sigue");
    }
  }
  // The key goes with each request, so it would have reached the other server had it been asked.
  EXPECT_TRUE(otra.peticiones().empty());

  r = cliente.Obtener(consola.url() + "/bucle", "qvl_k", 1000);
  EXPECT_FALSE(r.respondio);
  EXPECT_EQ(r.error, "demasiadas redirecciones");
  EXPECT_EQ(r.redireccion, "");
}

TEST(Refrescar, RedireccionAOtroOrigenNoDaPolitica) {
  ConsolaPrueba consola, otra;
  otra.estado(200, R"({"modo":"bloquear"})");
  const std::string destino = otra.url() + "/api/ingesta/config";
  consola.responder([&](const prueba::PeticionRecibida&) {
    return RespuestaPrueba{302, "{}", {}, {{"Location", destino}}};
  });
  fijarAgente({consola.url(), "k", "e", "n"});
  std::shared_ptr<const Politica> antes = Vigente();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Refrescar());
  EXPECT_FALSE(Refrescar());
  const std::string errores = ::testing::internal::GetCapturedStderr();
  // A refused redirection is one more failed refresh, so the policy in force stays.
  EXPECT_EQ(Vigente(), antes);
  EXPECT_TRUE(otra.peticiones().empty());
  // Said once for the same target, not at every interval.
  EXPECT_EQ(errores, "Aviso: la consola redirige a " + destino +
                         ", otro origen: no se sigue y la pol\xC3\xADtica no se toma de all\xC3\xAD.\n");
}

TEST(ClienteConsola, PublicaJSONConClave) {
  ConsolaPrueba consola;
  // A status other than 200 still counts as an answer: the client reports it and leaves the
  // judgement to its caller.
  consola.estado(202);
  ClienteConsola cliente;
  Intercambio r = cliente.Publicar(consola.url() + "/api/ingesta/eventos", "qvl_k", R"({"a":1})");
  EXPECT_TRUE(r.respondio);
  EXPECT_EQ(r.estado, 202);
  auto p = consola.esperar(1);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].metodo, "POST");
  EXPECT_EQ(p[0].cuerpo, R"({"a":1})");
  EXPECT_EQ(p[0].cabeceras["content-type"], "application/json");
  EXPECT_EQ(p[0].cabeceras["authorization"], "Bearer qvl_k");
  // With an Expect header the client could hold the body back until the server told it to go on.
  EXPECT_EQ(p[0].cabeceras.count("expect"), 0u);
}

// Iniciar keeps process-wide state (once-only refresher), so each case runs in a fresh process.
class IniciarTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program again instead of going on from a bare fork, so
  // it does not inherit the state that earlier tests left in this process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IniciarTest, SinAjustesNoHayPeticionesNiPolitica) {
  auto cuerpo = [] {
        ConsolaPrueba consola;
        EntornoCargar env(nullptr, nullptr, "/nonexistent-qvl/conf.json");
        Iniciar();
        // Time enough for a request that should not come; without the wait an empty list would
        // prove little.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bool bien = !Configurado() && Vigente()->Modo.vacio() && consola.peticiones().empty();
        // Ends the child at once with the verdict as its exit code, without running destructors or
        // going back to the test framework.
        std::_Exit(bien ? 0 : 1);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
}

TEST_F(IniciarTest, ConAjustesTraeEnSeguidaYLuegoCadaIntervalo) {
  auto cuerpo = [] {
        ConsolaPrueba consola;
        consola.estado(200, R"({"modo":"bloquear"})");
        // The slash added to the URL must be cut by Cargar, or the path checked below would start
        // with two.
        EntornoCargar env((consola.url() + "/").c_str(), "k", nullptr, "EQ", "N");
        // Set before Iniciar starts refreshing; the ordinary pause is at least 30 seconds, far too
        // long for a test.
        fijarPausaPruebas(std::chrono::milliseconds(50));
        Iniciar();
        bool bien = Configurado();
        // Three requests are the immediate one and two more after a pause. As one refresh ends
        // before the next begins, the first answer is already in force when the third request
        // arrives, so the mode can be checked without a further wait.
        bien = bien && consola.esperar(3).size() >= 3;
        bien = bien && ModoVigente().palabra == "bloquear";
        // Each step is tried only if the ones before held, so the first request is not read from
        // an empty list.
        bien = bien && consola.peticiones()[0].ruta == "/api/ingesta/config?equipo=EQ&nombre=N&tipo=escritorio";
        std::_Exit(bien ? 0 : 1);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvl::config
