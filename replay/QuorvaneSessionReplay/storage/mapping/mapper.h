#pragma once

#include <concepts>
#include <memory>

namespace qvx::replay {

// The two sides of every mapper between a replay model and an object store row. A mapper is a
// class without state that names its model (Model), its row (Entity) and the store's context
// (Context), and is called directly where it is needed; nothing dispatches through these at run
// time, so they are compile-time requirements. Both operations throw a ReplayError (MapperError,
// or the store's) when the conversion is impossible.

// Model to row: fills the row that holds the model's values (found or made in `context`) and
// answers it, without saving the context.
template <class Mapper>
concept PersistenceMapper = requires(Mapper mapper, const typename Mapper::Model& model,
                                     typename Mapper::Context& context) {
  { mapper.toEntity(model, context) } -> std::same_as<std::shared_ptr<typename Mapper::Entity>>;
};

// Row to model: a new model from the row, which stays unchanged.
template <class Mapper>
concept ModelMapper = requires(Mapper mapper, const typename Mapper::Entity& entity) {
  { mapper.toModel(entity) } -> std::same_as<std::shared_ptr<typename Mapper::Model>>;
};

}  // namespace qvx::replay
