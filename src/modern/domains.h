// Sets on a continuous domain: korva::solve hands a problem with such sets
// to solve_domains, which solves a sequence of problems whose sets sample
// them on meshes it refines between the solves.
#ifndef KORVA_MODERN_DOMAINS_H
#define KORVA_MODERN_DOMAINS_H

#include <korva/korva.hpp>

namespace korva::detail {

bool has_domain_sets(const Problem &problem) noexcept;
Result solve_domains(const Problem &problem, const Options &options);

} // namespace korva::detail

#endif
