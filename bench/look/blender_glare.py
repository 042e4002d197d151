"""Run by Blender (blender -b --factory-startup --python THIS -- JOBS.json):
each job puts one picture through the compositor's Glare node and writes the
result as an 8-bit sRGB PNG (view transform Standard, no dither)."""
import json
import sys

import bpy

jobs = json.load(open(sys.argv[sys.argv.index("--") + 1]))
scene = bpy.context.scene
scene.use_nodes = True
scene.view_settings.view_transform = "Standard"
scene.view_settings.look = "None"
scene.view_settings.exposure = 0.0
scene.view_settings.gamma = 1.0
scene.render.dither_intensity = 0.0
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"
scene.render.image_settings.color_mode = "RGB"
scene.render.image_settings.color_depth = "8"
tree = scene.node_tree
for node in list(tree.nodes):
    tree.nodes.remove(node)
source = tree.nodes.new("CompositorNodeImage")
glare = tree.nodes.new("CompositorNodeGlare")
composite = tree.nodes.new("CompositorNodeComposite")
tree.links.new(source.outputs["Image"], glare.inputs["Image"])
tree.links.new(glare.outputs["Image"], composite.inputs["Image"])
defaults = {name: getattr(glare, name) for name in
            ("glare_type", "quality", "iterations", "color_modulation", "mix", "threshold",
             "streaks", "angle_offset", "fade", "size")}
print("glare node defaults:", defaults)

for job in jobs:
    image = bpy.data.images.load(job["in"])
    source.image = image
    scene.render.resolution_x, scene.render.resolution_y = image.size
    for name, value in defaults.items():
        setattr(glare, name, value)
    for name, value in job["settings"].items():
        setattr(glare, name, value)
    scene.render.filepath = job["out"]
    bpy.ops.render.render(write_still=True)
    bpy.data.images.remove(image)
