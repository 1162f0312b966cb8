// The shared bounds of the gateway's server: the byte count and the places for answers.
#include "pasarela/limites.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvl::pasarela {
namespace {

TEST(Presupuesto, NuncaDaMasDeLoQueQueda) {
  Presupuesto p(100);
  struct Caso {
    bool tomar;  // else give back
    uint64_t n;
    bool hecho;
  };
  const Caso casos[] = {{true, 60, true},  {true, 41, false}, {true, 40, true}, {true, 1, false},
                        {false, 30, true}, {true, 31, false}, {true, 30, true}, {true, 0, true}};
  for (const Caso& c : casos) {
    if (c.tomar) {
      EXPECT_EQ(p.tomar(c.n), c.hecho) << c.n;
    } else {
      p.soltar(c.n);
    }
  }
}

TEST(Plazas, LaPlazaQueSeDejaPasaAlPrimeroDeLaCola) {
  Plazas p(2, 2);
  std::vector<int> enTurno;
  auto turno = [&](int i) { return [&enTurno, i] { enTurno.push_back(i); }; };
  EXPECT_EQ(p.pedir(turno(1)), Plazas::Turno::ahora);
  EXPECT_EQ(p.pedir(turno(2)), Plazas::Turno::ahora);
  EXPECT_EQ(p.pedir(turno(3)), Plazas::Turno::despues);
  EXPECT_EQ(p.pedir(turno(4)), Plazas::Turno::despues);
  EXPECT_EQ(p.pedir(turno(5)), Plazas::Turno::nunca);
  EXPECT_EQ(p.ocupadas(), 2u);
  EXPECT_TRUE(enTurno.empty());
  // Each place left goes to the oldest waiting request; the places taken stay two.
  p.dejar();
  p.dejar();
  EXPECT_EQ(enTurno, (std::vector<int>{3, 4}));
  EXPECT_EQ(p.ocupadas(), 2u);
  // With nobody waiting, places are freed.
  p.dejar();
  EXPECT_EQ(p.ocupadas(), 1u);
  EXPECT_EQ(p.pedir(turno(6)), Plazas::Turno::ahora);
  EXPECT_EQ(p.pedir(turno(7)), Plazas::Turno::despues);
  EXPECT_EQ(enTurno, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace qvl::pasarela
